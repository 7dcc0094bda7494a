// The backend of platform/sync.h, on futexes: SRW locks, then address waits (below).
//
// SRW locks.
//
// The state word holds the number of shared holders (bits 0-28), the exclusive bit (29) and two
// waiting bits: bit 30 for exclusive waiters, bit 31 for shared waiters. Every waiter sleeps on the
// same word, tagged with its kind through the futex bitset, so that a release wakes only waiters
// that can make progress instead of the whole herd:
//
//   - the release of an exclusive holder clears both waiting bits and wakes every shared waiter
//     and one exclusive waiter (each only when its bit was set);
//   - the release of the last shared holder clears bit 30 and wakes one exclusive waiter.
//
// A new shared acquirer defers to a waiting exclusive acquirer, so a stream of readers cannot
// starve a writer; a shared waiter that was woken does not defer again, so a stream of writers
// cannot starve readers.
//
// Bit 30 is set only while the lock has a holder, and every release that leaves the lock free
// clears it and wakes one exclusive waiter. Waking one may leave others asleep without the bit;
// the one woken restores it when it takes the lock or goes back to sleep, so whenever an
// exclusive waiter sleeps, either bit 30 is set or a woken exclusive waiter is on its way to
// setting it. Bit 31 is cleared only by an exclusive release, which wakes the shared waiters: a
// shared waiter sleeps only behind a holder or a waiting writer, and that writer's release comes.
// There is no spinning before a sleep: the critical sections these locks guard are a few stores,
// and on a busy machine a spinning waiter only takes the processor from the holder (the lock
// benchmark, beside std::mutex and pthread_rwlock_t, showed every spin count above 0 slower).
//
// A waiter sets its bit before it sleeps and sleeps only while the word still holds the value it
// saw, and every release that wakes also changes the word, so no wake-up is lost between the
// check and the sleep.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/sync.h"

namespace platform {
namespace {

constexpr uint32_t kReaderMask = (1u << 29) - 1;
constexpr uint32_t kExclusive = 1u << 29;
constexpr uint32_t kExclusiveWaiting = 1u << 30;
constexpr uint32_t kSharedWaiting = 1u << 31;

// Futex bitset tags of the two kinds of waiter.
constexpr uint32_t kExclusiveWaiter = 1;
constexpr uint32_t kSharedWaiter = 2;

inline std::atomic_ref<uint32_t> StateOf(SRWLOCK* lock) {
  return std::atomic_ref<uint32_t>(lock->state);
}

// Sleeps while the word holds expected; returns at once when it does not. Wake-ups may be
// spurious.
void FutexWait(SRWLOCK* lock, uint32_t expected, uint32_t kind) {
  syscall(SYS_futex, &lock->state, FUTEX_WAIT_BITSET_PRIVATE, expected, nullptr, nullptr, kind);
}

void FutexWake(SRWLOCK* lock, int count, uint32_t kind) {
  syscall(SYS_futex, &lock->state, FUTEX_WAKE_BITSET_PRIVATE, count, nullptr, nullptr, kind);
}

[[gnu::noinline]] void AcquireExclusiveSlow(SRWLOCK* lock) {
  auto state = StateOf(lock);
  bool slept = false;
  for (;;) {
    uint32_t v = state.load(std::memory_order_relaxed);
    if ((v & (kExclusive | kReaderMask)) == 0) {
      // A waiter that slept may have been woken alone: others of its kind may still sleep, so it
      // restores their bit.
      const uint32_t taken = v | kExclusive | (slept ? kExclusiveWaiting : 0);
      if (state.compare_exchange_weak(v, taken, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return;
      continue;
    }
    if ((v & kExclusiveWaiting) == 0) {
      if (!state.compare_exchange_weak(v, v | kExclusiveWaiting, std::memory_order_relaxed))
        continue;
      v |= kExclusiveWaiting;
    }
    FutexWait(lock, v, kExclusiveWaiter);
    slept = true;
  }
}

[[gnu::noinline]] void AcquireSharedSlow(SRWLOCK* lock) {
  auto state = StateOf(lock);
  bool woken = false;
  for (;;) {
    uint32_t v = state.load(std::memory_order_relaxed);
    // A shared waiter that was woken by an exclusive release takes its turn even though a writer
    // waits; a new one queues behind the writer.
    const uint32_t blocking = woken ? kExclusive : (kExclusive | kExclusiveWaiting);
    if ((v & blocking) == 0) {
      if (state.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return;
      continue;
    }
    // Blocked by a holder or a waiting writer: sleep until an exclusive release wakes the shared
    // waiters. (A waiting writer with no holder means woken readers are about to take the lock;
    // the writer's own release comes after theirs.)
    if ((v & kSharedWaiting) == 0) {
      if (!state.compare_exchange_weak(v, v | kSharedWaiting, std::memory_order_relaxed)) continue;
      v |= kSharedWaiting;
    }
    FutexWait(lock, v, kSharedWaiter);
    woken = true;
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
  if ((v & (kExclusive | kExclusiveWaiting)) == 0 &&
      state.compare_exchange_strong(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
      [[likely]]
    return;
  AcquireSharedSlow(lock);
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  // While the lock is held exclusively the word holds only the exclusive bit and waiting bits.
  const uint32_t old = StateOf(lock).exchange(0, std::memory_order_release);
  if ((old & kSharedWaiting) != 0) [[unlikely]]
    FutexWake(lock, INT_MAX, kSharedWaiter);
  if ((old & kExclusiveWaiting) != 0) [[unlikely]]
    FutexWake(lock, 1, kExclusiveWaiter);
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  auto state = StateOf(lock);
  uint32_t old = state.fetch_sub(1, std::memory_order_release);
  if ((old & kReaderMask) != 1 || (old & kExclusiveWaiting) == 0) return;
  // Last holder with a writer waiting: hand the lock to one writer, unless an acquirer has taken
  // it meanwhile (its release then wakes the writer).
  uint32_t v = old - 1;
  while ((v & (kExclusive | kReaderMask)) == 0 && (v & kExclusiveWaiting) != 0) {
    if (state.compare_exchange_weak(v, v & ~kExclusiveWaiting, std::memory_order_relaxed)) {
      FutexWake(lock, 1, kExclusiveWaiter);
      return;
    }
  }
}

uint8_t TryAcquireSRWLockExclusive(SRWLOCK* lock) {
  auto state = StateOf(lock);
  uint32_t v = state.load(std::memory_order_relaxed);
  while ((v & (kExclusive | kReaderMask)) == 0) {
    if (state.compare_exchange_weak(v, v | kExclusive, std::memory_order_acquire,
                                    std::memory_order_relaxed))
      return 1;
  }
  return 0;
}

uint8_t TryAcquireSRWLockShared(SRWLOCK* lock) {
  auto state = StateOf(lock);
  uint32_t v = state.load(std::memory_order_relaxed);
  while ((v & (kExclusive | kExclusiveWaiting)) == 0) {
    if (state.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return 1;
  }
  return 0;
}

}  // namespace platform

// Address waits on futexes. A futex is a 4-byte word, so a wait sleeps on the aligned word that
// holds the address: for 1- and 2-byte values that word also holds other bytes, whose change
// wakes the waiter early (allowed: wake-ups may be spurious). An 8-byte value sleeps on its low
// word; a change of its high half alone, between the caller's compare and the sleep, would not be
// seen by the kernel, so such a wait sleeps in slices and compares again after each. A wake
// wakes every sleeper of the word, so that a waiter on a neighbouring byte can never absorb the
// wake-up meant for another.

namespace platform {
namespace {

constexpr int64_t kSliceOfWideWaits = 10 * 1000000;  // nanoseconds

int64_t NowNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

uint64_t Load(volatile void* address, size_t size) {
  switch (size) {
    case 1: return __atomic_load_n(static_cast<volatile uint8_t*>(address), __ATOMIC_ACQUIRE);
    case 2: return __atomic_load_n(static_cast<volatile uint16_t*>(address), __ATOMIC_ACQUIRE);
    case 4: return __atomic_load_n(static_cast<volatile uint32_t*>(address), __ATOMIC_ACQUIRE);
    default: return __atomic_load_n(static_cast<volatile uint64_t*>(address), __ATOMIC_ACQUIRE);
  }
}

uint64_t Expected(const void* compare, size_t size) {
  uint8_t b1;
  uint16_t b2;
  uint32_t b4;
  uint64_t b8;
  switch (size) {
    case 1: std::memcpy(&b1, compare, 1); return b1;
    case 2: std::memcpy(&b2, compare, 2); return b2;
    case 4: std::memcpy(&b4, compare, 4); return b4;
    default: std::memcpy(&b8, compare, 8); return b8;
  }
}

volatile uint32_t* WordOf(volatile void* address) {
  return reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t{3});
}

}  // namespace

Bool WaitOnAddress(volatile void* address, void* compare, size_t size, uint32_t milliseconds) {
  if (address == nullptr || compare == nullptr ||
      (size != 1 && size != 2 && size != 4 && size != 8) ||
      (reinterpret_cast<uintptr_t>(address) & (size - 1)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const uint64_t expected = Expected(compare, size);
  volatile uint32_t* word = WordOf(address);
  const bool forever = milliseconds == INFINITE;
  const int64_t deadline = forever ? 0 : NowNanoseconds() + int64_t{milliseconds} * 1000000;
  for (;;) {
    // The word is read before the value, so a change of the value after this read also changes
    // the word and the kernel refuses to sleep on the stale word.
    uint32_t observed = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    if (Load(address, size) != expected) return 1;
    int64_t left = forever ? INT64_MAX : deadline - NowNanoseconds();
    if (left <= 0) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    bool sliced = size == 8 && left > kSliceOfWideWaits;
    if (sliced) left = kSliceOfWideWaits;
    timespec timeout = {static_cast<time_t>(left / 1000000000),
                        static_cast<long>(left % 1000000000)};
    long r = syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, observed,
                     (forever && !sliced) ? nullptr : &timeout, nullptr, 0);
    if (r == 0) return 1;                 // woken (perhaps spuriously)
    if (errno == EAGAIN) return 1;        // the word changed before the sleep
    if (errno == ETIMEDOUT && !sliced) {  // the caller's time ran out
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
    // EINTR, or the end of a slice: compare again.
  }
}

void WakeByAddressSingle(void* address) {
  if (address == nullptr) return;
  syscall(SYS_futex, WordOf(address), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform
