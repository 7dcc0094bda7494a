// Slim reader/writer locks and address waits: the system's own. The platform's SRWLOCK is one
// pointer-sized word, as the system's is, so it is handed over as it is.

#include "platform/sync.h"

#include "platform/win32/native_calls.h"

namespace platform {
namespace {

static_assert(sizeof(platform::SRWLOCK) == sizeof(::SRWLOCK));
static_assert(alignof(platform::SRWLOCK) == alignof(::SRWLOCK));

::SRWLOCK* System(platform::SRWLOCK* lock) {
  return reinterpret_cast<::SRWLOCK*>(lock);
}

}  // namespace

void InitializeSRWLock(platform::SRWLOCK* lock) {
  ::InitializeSRWLock(System(lock));
}

void AcquireSRWLockExclusive(platform::SRWLOCK* lock) {
  ::AcquireSRWLockExclusive(System(lock));
}

void AcquireSRWLockShared(platform::SRWLOCK* lock) {
  ::AcquireSRWLockShared(System(lock));
}

void ReleaseSRWLockExclusive(platform::SRWLOCK* lock) {
  ::ReleaseSRWLockExclusive(System(lock));
}

void ReleaseSRWLockShared(platform::SRWLOCK* lock) {
  ::ReleaseSRWLockShared(System(lock));
}

uint8_t TryAcquireSRWLockExclusive(platform::SRWLOCK* lock) {
  return ::TryAcquireSRWLockExclusive(System(lock)) ? 1 : 0;
}

uint8_t TryAcquireSRWLockShared(platform::SRWLOCK* lock) {
  return ::TryAcquireSRWLockShared(System(lock)) ? 1 : 0;
}

Bool WaitOnAddress(volatile void* address, void* compare, size_t size, uint32_t milliseconds) {
  // The platform's contract refuses what the system would take as undefined behaviour.
  if (address == nullptr || compare == nullptr ||
      (size != 1 && size != 2 && size != 4 && size != 8) ||
      reinterpret_cast<uintptr_t>(address) % size != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ::WaitOnAddress(address, compare, size, milliseconds);
}

void WakeByAddressSingle(void* address) {
  ::WakeByAddressSingle(address);
}

}  // namespace platform
