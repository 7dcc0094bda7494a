// The system time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A time as 100-nanosecond intervals since 1601-01-01 00:00 UTC, in two 32-bit halves.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);
static_assert(offsetof(FILETIME, dwLowDateTime) == 0);
static_assert(offsetof(FILETIME, dwHighDateTime) == 4);

// The 100-ns intervals between 1601-01-01 and the POSIX epoch 1970-01-01.
inline constexpr uint64_t kFileTimeOfPosixEpoch = 116444736000000000ull;

// The current time of day (the real-time clock, which can be set and so can step back).
// Any thread may call it; it cannot fail.
void GetSystemTimeAsFileTime(FILETIME* time);

}  // namespace platform
