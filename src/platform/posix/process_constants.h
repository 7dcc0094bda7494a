// The POSIX backend's process constants, which the interface (platform/process.h) gives out.
#pragma once

#include <cstdint>

namespace platform {

// The path separator the host splits paths at.
inline constexpr char16_t kPathSeparator = u'/';

// The 8-bit exit status ExitProcess gives for a code: 0 for 0, else code & 0xFF, or 1 when
// those bits are 0.
inline constexpr int ExitStatusOf(uint32_t code) {
  if (code == 0) return 0;
  return (code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1;
}

// Where an exit status keeps all 32 bits of the code: not here (8 bits).
inline constexpr bool kExitCodeKeepsAllBits = false;

// The line FastFail writes to standard error (printf format, the code as %u) before SIGABRT.
inline constexpr char kFastFailMessage[] = "ryhost: fast-fail code %u\n";
inline constexpr bool kFastFailPrintsLine = true;

}  // namespace platform
