// The writer side of a Logger's ring: reserving an entry, and committing it once its payload is
// complete.
//
// Protocol (the reader's half is in logring/log_reader.h). Only writers store the write offset W,
// the entries and their magic; they read the read offset R and the reader-busy flag through the
// writer's read-only view of the control section. Everything read from the ring may have been
// stored by another party: the capacity a writer trusts is the control section's (which writers
// cannot store to), the ring header's copy must equal it, and W and R must be multiples of 16
// within 0 .. C - 16; otherwise the record is dropped for this logger with a trace. 16 bytes
// always stay free between W and R, so W never catches up with R from behind.
//
// Memory order: the magic is stored (relaxed) before the state word that publishes it (release).
// W's store, the commit's state word and the load of the busy flag are sequentially consistent:
// together with the reader's clearing of the flag and reload of W they form a store-then-load
// handshake on both sides, which acquire/release alone does not order.
//
// Thread contract: ReserveRingEntry runs under the logger's writer lock, taken exclusively by the
// caller; the payload copy and CommitRingEntry run without any lock, possibly out of order with
// other writers' commits. The caller keeps the logger alive (a reference or the in-use count).
#pragma once

#include <cstdint>

#include "logring/logger.h"
#include "platform/thread_annotations.h"

namespace ry {

// The largest payload a ring entry can take; it keeps every sum of the reservation from wrapping.
inline constexpr uint32_t kMaxRingPayload = 0x3FFFFFD0;

// The entry size of a payload of size bytes: 16 + size rounded up to a multiple of 16.
inline constexpr uint32_t RingEntrySize(uint32_t size) {
  return (size + kRingAlignment + (kRingAlignment - 1)) & ~(kRingAlignment - 1);
}
inline constexpr uint32_t RingPadding(uint32_t size) {
  return RingEntrySize(size) - kRingAlignment - size;
}

// The state word of an entry of size bytes: busy while reserved, without busy once committed.
inline constexpr uint64_t RingStateWord(uint32_t size, bool busy) {
  return uint64_t{size} | (uint64_t{RingPadding(size)} << kRingStatePaddingShift) |
         (busy ? kRingStateBusy : 0);
}

// Reserves an entry for a payload of size bytes at W (or at 0 behind a wrap marker) and returns
// the payload's address in the writer's data view, or null when the record does not fit (no
// trace) or the ring is damaged or the record too large (traced). The entry is busy until
// CommitRingEntry.
void* ReserveRingEntry(LoggerPrefix* logger, uint32_t size) RY_REQUIRES(WriterLockOf(logger));

// Publishes the entry whose payload (of size bytes, as reserved) is now complete, and signals
// the writer event unless the reader is draining. An entry whose magic another party destroyed
// meanwhile stays busy (traced): the reader stops there, as at any damage.
void CommitRingEntry(LoggerPrefix* logger, void* payload, uint32_t size);

}  // namespace ry
