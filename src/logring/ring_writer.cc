#include "logring/ring_writer.h"

#include <atomic>

#include "logring/ring_views.h"
#include "platform/events.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

char* RingArea(void* data) {
  return static_cast<char*>(data) + kRingHeaderSize;
}

uint32_t Load32(const uint32_t* field, std::memory_order order) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(field)).load(order);
}

// Stores a ring entry's magic and then its state word, which publishes it.
void PublishEntry(char* entry, uint64_t state) {
  RingPublish(reinterpret_cast<uint64_t*>(entry + 8), kRingEntryMagic, std::memory_order_relaxed);
  RingPublish(reinterpret_cast<uint64_t*>(entry), state, std::memory_order_release);
}

}  // namespace

void* ReserveRingEntry(LoggerPrefix* logger, uint32_t size) {
  if (size > kMaxRingPayload) {
    RY_TRACE(LogRecordTooLarge);
    return nullptr;
  }
  const RingControl* control = logger->writer_control;
  auto* header = static_cast<RingHeader*>(logger->writer_data);
  const uint32_t c = Load32(&control->capacity, std::memory_order_relaxed);
  const uint32_t header_c = Load32(&header->capacity, std::memory_order_relaxed);
  const uint32_t r = Load32(&control->read_offset, std::memory_order_acquire);
  const uint32_t w = Load32(&header->write_offset, std::memory_order_relaxed);
  RingAcquire(logger);

  if (header_c != c || c % kRingAlignment != 0 || c < 2 * kRingAlignment) {
    RY_TRACE(LogRecordCapacityDamaged, header_c, c);
    return nullptr;
  }
  if (r > c - kRingAlignment || r % kRingAlignment != 0) {
    RY_TRACE(LogRecordReadOffsetDamaged, w, r, c);
    return nullptr;
  }
  if (w > c - kRingAlignment || w % kRingAlignment != 0) {
    RY_TRACE(LogRecordRoomDamaged, w, r, c);
    return nullptr;
  }

  // Contiguous room at W; the entry needs 16 more so that a wrap marker fits behind it and W
  // never reaches R from behind.
  const uint32_t room = w >= r ? c - w : r - w;
  const uint32_t e = RingEntrySize(size);
  uint32_t at = w;
  if (e + kRingAlignment > room) {
    if (w < r || e + kRingAlignment > r) return nullptr;  // full: dropped without a trace
    if (room < kRingAlignment) {
      RY_TRACE(LogRecordNoRoomForWrap, w, r, c);
      return nullptr;
    }
    PublishEntry(RingArea(header) + w, kRingStateWrap);
    at = 0;
  }
  char* entry = RingArea(header) + at;
  RingRelease(logger);
  PublishEntry(entry, RingStateWord(size, true));
  std::atomic_ref<uint32_t>(header->write_offset).store(at + e, std::memory_order_seq_cst);
  return entry + sizeof(RingEntry);
}

void CommitRingEntry(LoggerPrefix* logger, void* payload, uint32_t size) {
  char* entry = static_cast<char*>(payload) - sizeof(RingEntry);
  if (std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(entry + 8))
          .load(std::memory_order_relaxed) != kRingEntryMagic) {
    RY_TRACE(LogRecordCommitMagicDamaged,
             static_cast<uint32_t>(entry - RingArea(logger->writer_data)));
    return;
  }
  // The state word comes from this writer's own size, never from the shared one.
  RingRelease(logger);
  RingPublish(reinterpret_cast<uint64_t*>(entry), RingStateWord(size, false),
              std::memory_order_seq_cst);
  if (Load32(&logger->writer_control->reader_busy, std::memory_order_seq_cst) == 0)
    platform::SetEvent(logger->writer_event);  // its result is of no use here
}

}  // namespace ry
