// Per-tag allocation statistics: a fixed, lock-free table of 512 slots.
//
// A slot is claimed for a tag by compare-and-swap of its tag from 0 and belongs to that tag until
// the table is cleared; the counters change by atomic adds and the peak by a compare-and-swap
// loop, so concurrent updates never lose counts. Updates of one event are not a unit: a reader may
// see an allocation counted before its bytes. Any thread may count at any time. The table is
// zero at process start; the runtime start-up clears and pins it, the teardown walks it (both on
// the main thread while nothing else counts). Everything here is relaxed: the counters publish no
// other data.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/alloc_tag.h"

namespace ry {

struct TagStatsEntry {
  uint32_t tag;          // 0 while the slot is free
  uint32_t allocations;  // successful allocations (wraps)
  uint32_t releases;     // blocks returned (wraps)
  uint32_t failures;     // allocations the heap refused (wraps)
  int64_t bytes_in_use;  // sum of the sizes of the tag's live blocks
  int64_t peak_bytes_in_use;
};
static_assert(sizeof(TagStatsEntry) == 32);
static_assert(offsetof(TagStatsEntry, tag) == 0);
static_assert(offsetof(TagStatsEntry, allocations) == 4);
static_assert(offsetof(TagStatsEntry, releases) == 8);
static_assert(offsetof(TagStatsEntry, failures) == 12);
static_assert(offsetof(TagStatsEntry, bytes_in_use) == 16);
static_assert(offsetof(TagStatsEntry, peak_bytes_in_use) == 24);

inline constexpr uint32_t kTagStatsSlots = 512;

// The table: exactly 16 KiB, page-aligned so that locking it pins exactly its own four pages.
alignas(4096) extern TagStatsEntry TagStats[kTagStatsSlots];
static_assert(sizeof(TagStatsEntry) * kTagStatsSlots == 16384);

// Kinds of RecordTagStatistics.
inline constexpr uint32_t kTagEventAllocation = 0;
inline constexpr uint32_t kTagEventRelease = 1;
inline constexpr uint32_t kTagEventFailure = 2;  // also any other value

// The slot a tag's probe starts at.
constexpr uint32_t TagStatsHash(AllocTag tag) {
  uint64_t t = tag;
  return static_cast<uint32_t>(((t * 65537) >> 32 ^ t) & (kTagStatsSlots - 1));
}

// The tag's slot, claimed if the tag has none yet; null when the table is full or for tag 0
// (which would otherwise count into a free slot that a later tag then inherits).
inline TagStatsEntry* FindTagStatsSlot(AllocTag tag) {
  if (tag == 0) [[unlikely]]
    return nullptr;
  uint32_t start = TagStatsHash(tag);
  uint32_t i = start;
  do {
    std::atomic_ref<uint32_t> slot_tag(TagStats[i].tag);
    uint32_t seen = slot_tag.load(std::memory_order_relaxed);
    if (seen == tag) [[likely]]
      return &TagStats[i];
    if (seen == 0 &&
        (slot_tag.compare_exchange_strong(seen, tag, std::memory_order_relaxed) || seen == tag))
      return &TagStats[i];
    i = (i + 1) & (kTagStatsSlots - 1);
  } while (i != start);
  return nullptr;
}

// Raises the slot's peak to at least value.
inline void RaiseTagPeak(TagStatsEntry* slot, int64_t value) {
  std::atomic_ref<int64_t> peak(slot->peak_bytes_in_use);
  int64_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// One allocation of bytes under tag (bytes below 0 count the allocation only).
inline void CountTagAllocation(AllocTag tag, int64_t bytes) {
  TagStatsEntry* slot = FindTagStatsSlot(tag);
  if (slot == nullptr) return;
  std::atomic_ref<uint32_t>(slot->allocations).fetch_add(1, std::memory_order_relaxed);
  if (bytes < 0) return;
  int64_t now =
      std::atomic_ref<int64_t>(slot->bytes_in_use).fetch_add(bytes, std::memory_order_relaxed) +
      bytes;
  RaiseTagPeak(slot, now);
}

// One release of a block of bytes under tag (bytes below 0 count the release only).
inline void CountTagRelease(AllocTag tag, int64_t bytes) {
  TagStatsEntry* slot = FindTagStatsSlot(tag);
  if (slot == nullptr) return;
  std::atomic_ref<uint32_t>(slot->releases).fetch_add(1, std::memory_order_relaxed);
  if (bytes >= 0)
    std::atomic_ref<int64_t>(slot->bytes_in_use).fetch_sub(bytes, std::memory_order_relaxed);
}

inline void CountTagFailure(AllocTag tag) {
  TagStatsEntry* slot = FindTagStatsSlot(tag);
  if (slot == nullptr) return;
  std::atomic_ref<uint32_t>(slot->failures).fetch_add(1, std::memory_order_relaxed);
}

// Counts one event without touching the heap: kind kTagEventAllocation adds an allocation of
// bytes, kTagEventRelease a release of bytes (bytes below 0 leave bytes in use alone), any other
// kind a failure. Not counted when the tag has no slot.
void RecordTagStatistics(uint32_t kind, AllocTag tag, int64_t bytes);

}  // namespace ry
