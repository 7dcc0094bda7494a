// Status: the one 64-bit result word of every host operation.
//
// 0 is success; a status is a failure exactly when bit 63 is set (it is negative).
//   bits 56-62  origin: 0 own code, 3 Win32 error, 5 NTSTATUS
//   bit  43     set when bits 0-31 carry a platform code
//   bits 32-39  own code number (origin 0)
//   bits 0-31   the platform code (origins 3 and 5)
#pragma once

#include <cstdint>

namespace ry {

using Status = int64_t;

[[nodiscard]] inline constexpr Status MakeOwnStatus(uint8_t code) {
  return static_cast<Status>(0x8000000000000000ull | (uint64_t{code} << 32));
}

inline constexpr Status StatusSuccess = 0;
// The own codes and the formatter's results, from base/status.def: StatusUnsupported,
// StatusOutOfMemory, ... StatusInvalidName; StatusFormatInvalidArgument and
// StatusFormatInsufficientBuffer (failures whose exit code is the 32-bit result itself: the sign
// extension sets bit 43 along with the rest of the high word).
#define RY_STATUS(name, c_name, code, text) \
  inline constexpr Status Status##name = MakeOwnStatus(code);
#define RY_PLATFORM_STATUS(name, c_name, value, platform_name, text) \
  inline constexpr Status Status##name = static_cast<Status>(value##ull);
#include "base/status.def"
#undef RY_STATUS
#undef RY_PLATFORM_STATUS

inline constexpr bool IsFailure(Status s) {
  return s < 0;
}

// e combined with 0x0300080000000000, plus bit 63 when e is not 0 (so an error of 0 is a
// non-failure value).
[[nodiscard]] inline constexpr Status StatusFromWin32Error(uint32_t e) {
  uint64_t v = 0x0300080000000000ull | e;
  if (e != 0) v |= 0x8000000000000000ull;
  return static_cast<Status>(v);
}

// A negative NTSTATUS s becomes 0x8500080000000000 | s; a non-negative one keeps the non-failure
// value 0x0500080000000000 | s.
[[nodiscard]] inline constexpr Status StatusFromNtStatus(uint32_t s) {
  uint64_t v = 0x0500080000000000ull | s;
  if ((s & 0x80000000u) != 0) v |= 0x8000000000000000ull;
  return static_cast<Status>(v);
}

// The process exit code of a run's status: 0 when not a failure; else the low word when bit 43
// is set, otherwise the high word; 1 when that word is 0.
inline constexpr uint32_t ExitCodeOfStatus(Status s) {
  if (!IsFailure(s)) return 0;
  uint64_t v = static_cast<uint64_t>(s);
  uint32_t code =
      (v & (1ull << 43)) != 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v >> 32);
  return code != 0 ? code : 1;
}

// A trace argument for a status: most trace points send a non-failure status as 0.
inline constexpr uint64_t TraceStatus(Status s) {
  return IsFailure(s) ? static_cast<uint64_t>(s) : 0;
}

// The name of a status for diagnostics: the name of each own code and of success as declared
// above ("StatusSuccess", "StatusNotFound"...), the platform's names of the formatter's results
// ("E_INVALIDARG", "STRSAFE_E_INSUFFICIENT_BUFFER"), "Win32Error" or "NtStatus" for any other
// failure of those two shapes, and null for every other value. Never allocates.
const char* StatusName(Status s);

}  // namespace ry
