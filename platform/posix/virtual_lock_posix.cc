// VirtualLock over mlock.

#include <sys/mman.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/memory.h"

namespace platform {

Bool VirtualLock(void* address, size_t bytes) {
  uint32_t error;
  if (fault::ShouldFail(fault::Service::VirtualLock, &error)) {
    SetLastError(error);
    return 0;
  }
  // mlock rounds the range out to whole pages itself.
  if (mlock(address, bytes) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return 0;
  }
  return 1;
}

}  // namespace platform
