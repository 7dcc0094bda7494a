// Compiled by clang with -Wthread-safety -Werror, with RY_CASE=0 (must compile) and RY_CASE=1..
// (each must not compile): a field that a RwLock guards is touched only with the lock held, by
// hand or through a scoped guard.

#include "runtime/object_tracker.h"
#include "runtime/rw_lock.h"

namespace ry {

struct Counter {
  RwLock lock;
  uint64_t value RY_GUARDED_BY(lock) = 0;
};

uint64_t ReadBucketHead(TrackerBucket* bucket) {
#if RY_CASE == 2
  return reinterpret_cast<uint64_t>(bucket->head.next);  // the tracker's list without its lock
#else
  AcquireRwLockShared(&bucket->lock);
  const uint64_t next = reinterpret_cast<uint64_t>(bucket->head.next);
  ReleaseRwLock(&bucket->lock);
  return next;
#endif
}

uint64_t Bump(Counter* counter) {
#if RY_CASE == 1
  return ++counter->value;  // written without the lock
#elif RY_CASE == 3
  AcquireRwLockShared(&counter->lock);
  const uint64_t value = ++counter->value;  // written under the shared lock
  ReleaseRwLock(&counter->lock);
  return value;
#else
  AcquireRwLockExclusive(&counter->lock);
  const uint64_t value = ++counter->value;
  ReleaseRwLock(&counter->lock);
  return value;
#endif
}

// The scoped guards hold the lock for their scope only, in the mode they took it.
uint64_t BumpScoped(Counter* counter) {
  uint64_t value;
  {
#if RY_CASE == 5
    SharedLock hold(&counter->lock);
#else
    ExclusiveLock hold(&counter->lock);
#endif
    value = ++counter->value;  // case 5: written under the shared guard
  }
#if RY_CASE == 4
  ++counter->value;  // written after the guard's scope ended
#endif
  return value;
}

uint64_t ReadScoped(Counter* counter) {
  SharedLock hold(&counter->lock);
  return counter->value;
}

}  // namespace ry
