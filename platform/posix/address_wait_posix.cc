// Address waits on futexes. A futex is a 4-byte word, so a wait sleeps on the aligned word that
// holds the address: for 1- and 2-byte values that word also holds other bytes, whose change
// wakes the waiter early (allowed: wake-ups may be spurious). An 8-byte value sleeps on its low
// word; a change of its high half alone, between the caller's compare and the sleep, would not be
// seen by the kernel, so such a wait sleeps in slices and compares again after each. A wake
// wakes every sleeper of the word, so that a waiter on a neighbouring byte can never absorb the
// wake-up meant for another.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/sync.h"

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
