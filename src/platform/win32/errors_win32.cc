// The last error is the system's own, per thread.

#include "platform/win32/native_calls.h"

namespace platform {

uint32_t GetLastError() {
  return ::GetLastError();
}

void SetLastError(uint32_t error) {
  ::SetLastError(error);
}

}  // namespace platform
