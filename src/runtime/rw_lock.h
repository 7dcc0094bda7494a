// RwLock: an SRW lock with the id of the thread that holds it exclusively and a count of shared
// holders, so that one release call serves both modes (it reads the owner word to choose).
//
// Any thread may take and release a RwLock; the rules of platform/sync.h hold (no recursion,
// release in the mode taken, by the thread that took it). A zeroed RwLock is a free lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sync.h"
#include "platform/thread_annotations.h"

namespace ry {

struct RY_CAPABILITY("RwLock") RwLock {
  platform::SRWLOCK lock;
  uint64_t owner;           // id of the exclusive holder's thread, 0 otherwise
  uint32_t shared_holders;  // threads holding the lock shared
  uint32_t reserved;        // 0
};
static_assert(sizeof(RwLock) == 24);
static_assert(offsetof(RwLock, lock) == 0);
static_assert(offsetof(RwLock, owner) == 8);
static_assert(offsetof(RwLock, shared_holders) == 16);

// Makes lock free, with no owner and no holders. Only while no thread uses it.
void InitializeRwLock(RwLock* lock);

void AcquireRwLockExclusive(RwLock* lock) RY_ACQUIRE(lock);
void AcquireRwLockShared(RwLock* lock) RY_ACQUIRE_SHARED(lock);

// Releases lock as its caller holds it: exclusively when the owner word is set, shared otherwise.
void ReleaseRwLock(RwLock* lock) RY_RELEASE_GENERIC(lock);

// Holds a RwLock exclusively from construction to the end of the guard's scope.
class RY_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(RwLock* lock) RY_ACQUIRE(lock) : lock_(lock) {
    AcquireRwLockExclusive(lock);
  }
  ~ExclusiveLock() RY_RELEASE() { ReleaseRwLock(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  RwLock* const lock_;
};

// Holds a RwLock shared from construction to the end of the guard's scope.
class RY_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(RwLock* lock) RY_ACQUIRE_SHARED(lock) : lock_(lock) {
    AcquireRwLockShared(lock);
  }
  ~SharedLock() RY_RELEASE() { ReleaseRwLock(lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  RwLock* const lock_;
};

}  // namespace ry
