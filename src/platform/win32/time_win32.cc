// The time of day: the system's, in its precise form.

#include "platform/time.h"

#include "platform/win32/native_calls.h"

namespace platform {

static_assert(sizeof(platform::FILETIME) == sizeof(::FILETIME));

void GetSystemTimeAsFileTime(platform::FILETIME* time) {
  ::GetSystemTimePreciseAsFileTime(reinterpret_cast<::FILETIME*>(time));
}

}  // namespace platform
