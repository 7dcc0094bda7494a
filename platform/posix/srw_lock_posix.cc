// SRW locks on a futex.
//
// The state word holds the number of shared holders (bits 0-29), the exclusive bit (30) and the
// waiting bit (31). A thread that must wait sets the waiting bit and sleeps while the word still
// has the value it saw; a release that finds the bit set clears it and wakes every sleeper, which
// then competes again. Shared acquirers defer to the waiting bit, so a stream of readers cannot
// starve a writer. The waiting bit is only ever set while the lock has a holder, and the release
// that leaves the lock without holders clears it, so no sleeper is forgotten.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "platform/sync.h"

namespace platform {
namespace {

constexpr uint32_t kReaderMask = (1u << 30) - 1;
constexpr uint32_t kExclusive = 1u << 30;
constexpr uint32_t kWaiting = 1u << 31;
constexpr int kSpins = 64;

inline std::atomic_ref<uint32_t> StateOf(SRWLOCK* lock) {
  return std::atomic_ref<uint32_t>(lock->state);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void FutexWait(SRWLOCK* lock, uint32_t expected) {
  // Returns at once when the word no longer holds expected; wake-ups may be spurious.
  syscall(SYS_futex, &lock->state, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(SRWLOCK* lock) {
  syscall(SYS_futex, &lock->state, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sets the waiting bit on the value seen (v) and sleeps; false when the word changed first.
bool WaitOn(SRWLOCK* lock, uint32_t v) {
  auto state = StateOf(lock);
  if ((v & kWaiting) == 0) {
    if (!state.compare_exchange_weak(v, v | kWaiting, std::memory_order_relaxed)) return false;
    v |= kWaiting;
  }
  FutexWait(lock, v);
  return true;
}

[[gnu::noinline]] void AcquireExclusiveSlow(SRWLOCK* lock) {
  auto state = StateOf(lock);
  for (int spin = 0; spin < kSpins; ++spin) {
    uint32_t v = state.load(std::memory_order_relaxed);
    if ((v & (kExclusive | kReaderMask)) == 0 &&
        state.compare_exchange_weak(v, v | kExclusive, std::memory_order_acquire,
                                    std::memory_order_relaxed))
      return;
    CpuRelax();
  }
  for (;;) {
    uint32_t v = state.load(std::memory_order_relaxed);
    if ((v & (kExclusive | kReaderMask)) == 0) {
      // Keep the waiting bit: other sleepers still need the wake-up this holder's release gives.
      if (state.compare_exchange_weak(v, v | kExclusive, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return;
      continue;
    }
    WaitOn(lock, v);
  }
}

[[gnu::noinline]] void AcquireSharedSlow(SRWLOCK* lock) {
  auto state = StateOf(lock);
  for (int spin = 0; spin < kSpins; ++spin) {
    uint32_t v = state.load(std::memory_order_relaxed);
    if ((v & (kExclusive | kWaiting)) == 0 &&
        state.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    CpuRelax();
  }
  for (;;) {
    uint32_t v = state.load(std::memory_order_relaxed);
    if ((v & (kExclusive | kWaiting)) == 0) {
      if (state.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return;
      continue;
    }
    if ((v & (kExclusive | kReaderMask)) == 0) {
      // Waiting bit without a holder: the last holder is about to clear it and wake everyone.
      FutexWait(lock, v);
      continue;
    }
    WaitOn(lock, v);
  }
}

}  // namespace

void InitializeSRWLock(SRWLOCK* lock) {
  StateOf(lock).store(0, std::memory_order_relaxed);
  lock->spare = 0;
}

void AcquireSRWLockExclusive(SRWLOCK* lock) {
  uint32_t expected = 0;
  if (StateOf(lock).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                            std::memory_order_relaxed)) [[likely]]
    return;
  AcquireExclusiveSlow(lock);
}

void AcquireSRWLockShared(SRWLOCK* lock) {
  auto state = StateOf(lock);
  uint32_t v = state.load(std::memory_order_relaxed);
  if ((v & (kExclusive | kWaiting)) == 0 &&
      state.compare_exchange_strong(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
      [[likely]]
    return;
  AcquireSharedSlow(lock);
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  uint32_t old = StateOf(lock).exchange(0, std::memory_order_release);
  if ((old & kWaiting) != 0) FutexWakeAll(lock);
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  auto state = StateOf(lock);
  uint32_t old = state.fetch_sub(1, std::memory_order_release);
  if ((old & kReaderMask) != 1 || (old & kWaiting) == 0) return;
  // Last holder with sleepers: clear the waiting bit unless an exclusive acquirer has already
  // taken the lock (then its release wakes them), and wake everyone.
  uint32_t expected = kWaiting;
  state.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
  FutexWakeAll(lock);
}

uint8_t TryAcquireSRWLockExclusive(SRWLOCK* lock) {
  uint32_t expected = 0;
  return StateOf(lock).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                               std::memory_order_relaxed)
             ? 1
             : 0;
}

uint8_t TryAcquireSRWLockShared(SRWLOCK* lock) {
  auto state = StateOf(lock);
  uint32_t v = state.load(std::memory_order_relaxed);
  while ((v & (kExclusive | kWaiting)) == 0) {
    if (state.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return 1;
  }
  return 0;
}

}  // namespace platform
