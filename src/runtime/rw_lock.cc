#include "runtime/rw_lock.h"

#include <atomic>

#include "platform/threads.h"

namespace ry {

// The owner word is only written by the exclusive holder and read by a releasing holder; a shared
// holder reads it while no exclusive holder can exist, so relaxed accesses suffice (the SRW lock
// orders everything else).
//
// The lock functions themselves are outside the thread-safety analysis: they are what implements
// the capability the analysis tracks.

void InitializeRwLock(RwLock* lock) {
  platform::InitializeSRWLock(&lock->lock);
  std::atomic_ref<uint64_t>(lock->owner).store(0, std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(lock->shared_holders).store(0, std::memory_order_relaxed);
  lock->reserved = 0;
}

void AcquireRwLockExclusive(RwLock* lock) RY_NO_THREAD_SAFETY_ANALYSIS {
  platform::AcquireSRWLockExclusive(&lock->lock);
  std::atomic_ref<uint64_t>(lock->owner)
      .store(platform::GetCurrentThreadId(), std::memory_order_relaxed);
}

void AcquireRwLockShared(RwLock* lock) RY_NO_THREAD_SAFETY_ANALYSIS {
  platform::AcquireSRWLockShared(&lock->lock);
  std::atomic_ref<uint32_t>(lock->shared_holders).fetch_add(1, std::memory_order_relaxed);
}

void ReleaseRwLock(RwLock* lock) RY_NO_THREAD_SAFETY_ANALYSIS {
  std::atomic_ref<uint64_t> owner(lock->owner);
  if (owner.load(std::memory_order_relaxed) != 0) {
    owner.store(0, std::memory_order_relaxed);
    platform::ReleaseSRWLockExclusive(&lock->lock);
    return;
  }
  std::atomic_ref<uint32_t>(lock->shared_holders).fetch_sub(1, std::memory_order_relaxed);
  platform::ReleaseSRWLockShared(&lock->lock);
}

}  // namespace ry
