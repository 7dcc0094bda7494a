#include <time.h>

#include "platform/time.h"

namespace platform {

void GetSystemTimeAsFileTime(FILETIME* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1601 cannot be expressed; it reads as the epoch of the format.
  int64_t intervals = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 +
                      static_cast<int64_t>(kFileTimeOfPosixEpoch);
  uint64_t value = intervals < 0 ? 0 : static_cast<uint64_t>(intervals);
  out->dwLowDateTime = static_cast<uint32_t>(value);
  out->dwHighDateTime = static_cast<uint32_t>(value >> 32);
}

}  // namespace platform
