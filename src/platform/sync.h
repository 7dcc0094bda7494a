// Slim reader/writer locks: one 8-byte word that either one exclusive holder or any number of
// shared holders own at a time. Waiters sleep on the word (a futex); there is no other state, so
// the lock can live inside fixed layouts and needs no destruction.
//
// Any thread may acquire and release. A thread must not acquire a lock it already holds, in either
// mode (a shared re-acquisition can deadlock behind a waiting exclusive acquirer), and must release
// in the mode it acquired. Acquisitions are acquire operations on the word, releases are release
// operations, so whatever a holder wrote is visible to the next holder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

struct alignas(8) SRWLOCK {
  uint32_t state;  // holders and the waiting flags; 0 when free with nobody waiting
  uint32_t spare;  // always 0
};
static_assert(sizeof(SRWLOCK) == 8);
static_assert(alignof(SRWLOCK) == 8);

// A free lock; equal to an all-zero word, so zeroed memory is a free lock too.
inline constexpr SRWLOCK SRWLOCK_INIT = {0, 0};

void InitializeSRWLock(SRWLOCK* lock);

// Block until the lock is held exclusively by the caller.
void AcquireSRWLockExclusive(SRWLOCK* lock);
// Block until the lock is held shared by the caller. Shared acquirers that arrive while an
// exclusive acquirer waits queue behind it, so exclusive acquirers are not starved; the release of
// an exclusive holder lets every waiting shared acquirer in, so shared ones are not starved either.
// A release wakes only the waiters that can take the lock: one exclusive waiter, or all shared
// ones.
void AcquireSRWLockShared(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockShared(SRWLOCK* lock);

// Take the lock without waiting; nonzero on success.
uint8_t TryAcquireSRWLockExclusive(SRWLOCK* lock);
uint8_t TryAcquireSRWLockShared(SRWLOCK* lock);

// Address waits. WaitOnAddress sleeps while the size bytes at address (1, 2, 4 or 8, aligned to
// their size) equal those at compare, until a WakeByAddressSingle on address, or milliseconds
// pass (INFINITE: never). It returns nonzero when woken or when the value differed already;
// wake-ups may be spurious, so callers re-check the value and loop. 0 with the last error:
// ERROR_TIMEOUT when the time ran out, ERROR_INVALID_PARAMETER for a bad size, alignment or null
// pointer. WakeByAddressSingle wakes a thread waiting on address; it may wake others that wait on
// the same aligned 4-byte word (a spurious wake-up for them), never none when one waits. Waits
// and wakes pair within this process only. Any thread may call them.
Bool WaitOnAddress(volatile void* address, void* compare, size_t size, uint32_t milliseconds);
void WakeByAddressSingle(void* address);

}  // namespace platform
