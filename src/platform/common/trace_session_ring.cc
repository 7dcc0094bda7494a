// The trace message ring: lock-free writers, one reader.

#include "platform/common/trace_session_ring.h"

#include <atomic>
#include <cstring>

#include "platform/common/trace_session_records.h"

namespace platform::trace_session {
namespace {

template <typename T>
std::atomic_ref<T> Atomic(T& field) {
  return std::atomic_ref<T>(field);
}

constexpr uint64_t Padded(uint64_t record_size) {
  return (8 + record_size + 7) & ~uint64_t{7};
}

}  // namespace

void InitRing(void* base, uint64_t capacity) {
  auto* header = static_cast<RingHeader*>(base);
  header->magic = kRingMagic;
  header->version = kRingVersion;
  header->capacity = capacity;
  Atomic(header->reserve).store(0, std::memory_order_relaxed);
  Atomic(header->tail).store(0, std::memory_order_relaxed);
  Atomic(header->waiting).store(0, std::memory_order_relaxed);
  Atomic(header->dropped).store(0, std::memory_order_release);
}

bool RingWriter::Attach(void* base, size_t mapped_size) {
  if (base == nullptr || mapped_size < kRingHeaderSize) return false;
  auto* header = static_cast<RingHeader*>(base);
  uint64_t capacity = header->capacity;
  if (header->magic != kRingMagic || header->version != kRingVersion) return false;
  if (capacity < kRingMinCapacity || capacity > kRingMaxCapacity ||
      (capacity & (capacity - 1)) != 0 || RingMappingSize(capacity) > mapped_size)
    return false;
  header_ = header;
  data_ = static_cast<uint8_t*>(base) + kRingHeaderSize;
  mask_ = capacity - 1;
  tail_seen_.store(Atomic(header->tail).load(std::memory_order_acquire), std::memory_order_relaxed);
  return true;
}

void RingWriter::Put(uint64_t position, const void* data, size_t size) {
  size_t offset = static_cast<size_t>(position & mask_);
  size_t first = static_cast<size_t>(mask_ + 1) - offset;
  if (first >= size) {
    std::memcpy(data_ + offset, data, size);
  } else {
    std::memcpy(data_ + offset, data, first);
    std::memcpy(data_, static_cast<const uint8_t*>(data) + first, size - first);
  }
}

bool RingWriter::Write(const MessageStamp& stamp, const TraceArgument* args, size_t count,
                       bool* wake) {
  *wake = false;
  uint64_t size = sizeof(TraceMessageRecord);
  for (size_t i = 0; i < count; ++i) size += 4 + uint64_t{args[i].size};
  uint64_t padded = Padded(size);
  if (size > kTraceMaxRecordSize || count > 0xFFFF || padded > mask_ + 1) {
    Atomic(header_->dropped).fetch_add(1, std::memory_order_relaxed);
    return false;
  }

  uint64_t position = Atomic(header_->reserve).load(std::memory_order_relaxed);
  for (;;) {
    // The space up to the copy of the tail is known to be free; look at the reader's tail (and
    // thereby see its zeroing of that space) only when the copy leaves no room.
    uint64_t tail = tail_seen_.load(std::memory_order_acquire);
    if (tail > position || position + padded - tail > mask_ + 1) {
      tail = Atomic(header_->tail).load(std::memory_order_acquire);
      uint64_t seen = tail_seen_.load(std::memory_order_relaxed);
      while (seen < tail && !tail_seen_.compare_exchange_weak(seen, tail, std::memory_order_release,
                                                              std::memory_order_relaxed)) {
      }
      if (tail > position) {
        // Either the position read was stale, or the reader is broken (its tail ahead of every
        // reservation): read the latest position to tell which.
        uint64_t latest = Atomic(header_->reserve).fetch_add(0, std::memory_order_relaxed);
        if (latest != position) {
          position = latest;
          continue;
        }
        Atomic(header_->dropped).fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      if (position + padded - tail > mask_ + 1) {
        Atomic(header_->dropped).fetch_add(1, std::memory_order_relaxed);
        return false;
      }
    }
    if (Atomic(header_->reserve)
            .compare_exchange_weak(position, position + padded, std::memory_order_relaxed,
                                   std::memory_order_relaxed))
      break;
  }

  TraceMessageRecord record;
  record.header.size = static_cast<uint32_t>(size);
  record.header.type = kTraceRecordMessage;
  record.header.argument_count = static_cast<uint16_t>(count);
  record.message_flags = stamp.message_flags;
  record.thread_id = stamp.thread_id;
  record.sequence = stamp.sequence;
  record.timestamp = stamp.timestamp;
  record.process_id = stamp.process_id;
  record.number = stamp.number;
  record.reserved = 0;
  if (stamp.guid != nullptr)
    record.guid = *stamp.guid;
  else
    record.guid = Guid{};
  uint64_t at = position + 8;
  Put(at, &record, sizeof record);
  at += sizeof record;
  for (size_t i = 0; i < count; ++i) {
    uint32_t length = static_cast<uint32_t>(args[i].size);
    Put(at, &length, 4);
    at += 4;
    if (length != 0) Put(at, args[i].data, length);
    at += length;
  }

  // Publishing and then reading the waiting word pairs with the reader setting it and then
  // looking at this word: one of the two sees the other.
  auto* commit = reinterpret_cast<uint64_t*>(data_ + (position & mask_));
  Atomic(*commit).store(position | 1, std::memory_order_seq_cst);
  if (Atomic(header_->waiting).load(std::memory_order_seq_cst) != 0 &&
      Atomic(header_->waiting).exchange(0, std::memory_order_relaxed) != 0)
    *wake = true;
  return true;
}

void RingReader::Attach(void* base) {
  header_ = static_cast<RingHeader*>(base);
  data_ = static_cast<uint8_t*>(base) + kRingHeaderSize;
  capacity_ = header_->capacity;
  tail_ = Atomic(header_->tail).load(std::memory_order_relaxed);
  published_tail_ = tail_;
  reserve_seen_ = tail_;
}

void RingReader::Get(uint64_t position, void* out, size_t size) const {
  size_t offset = static_cast<size_t>(position & (capacity_ - 1));
  size_t first = static_cast<size_t>(capacity_) - offset;
  if (first >= size) {
    std::memcpy(out, data_ + offset, size);
  } else {
    std::memcpy(out, data_ + offset, first);
    std::memcpy(static_cast<uint8_t*>(out) + first, data_, size - first);
  }
}

void RingReader::Zero(uint64_t position, size_t size) {
  size_t offset = static_cast<size_t>(position & (capacity_ - 1));
  size_t first = static_cast<size_t>(capacity_) - offset;
  if (first >= size) {
    std::memset(data_ + offset, 0, size);
  } else {
    std::memset(data_ + offset, 0, first);
    std::memset(data_, 0, size - first);
  }
}

bool RingReader::Ready() const {
  auto* commit = reinterpret_cast<uint64_t*>(data_ + (tail_ & (capacity_ - 1)));
  return Atomic(*commit).load(std::memory_order_seq_cst) == (tail_ | 1);
}

RingReader::Result RingReader::Next(std::vector<uint8_t>* record) {
  auto* commit = reinterpret_cast<uint64_t*>(data_ + (tail_ & (capacity_ - 1)));
  if (Atomic(*commit).load(std::memory_order_acquire) != (tail_ | 1)) return Result::kEmpty;
  uint32_t size;
  Get(tail_ + 8, &size, 4);
  if (size < sizeof(TraceMessageRecord) || size > kTraceMaxRecordSize) return Result::kCorrupt;
  // A published record lies within what the writers reserved.
  if (reserve_seen_ < tail_ || Padded(size) > reserve_seen_ - tail_) {
    reserve_seen_ = Atomic(header_->reserve).load(std::memory_order_acquire);
    if (reserve_seen_ < tail_ || Padded(size) > reserve_seen_ - tail_) return Result::kCorrupt;
  }
  record->resize(size);
  Get(tail_ + 8, record->data(), size);
  Zero(tail_, static_cast<size_t>(Padded(size)));
  tail_ += Padded(size);
  if (tail_ - published_tail_ >= capacity_ / 16) PublishTail();
  return Result::kRecord;
}

uint64_t RingReader::WritePosition() {
  uint64_t reserve = Atomic(header_->reserve).load(std::memory_order_acquire);
  if (reserve < tail_) return tail_;
  if (reserve - tail_ > capacity_) return tail_ + capacity_;
  return reserve;
}

uint64_t RingReader::CountLeft() {
  uint64_t end = WritePosition();
  uint64_t count = 0;
  for (uint64_t at = tail_; at < end;) {
    auto* commit = reinterpret_cast<uint64_t*>(data_ + (at & (capacity_ - 1)));
    if (Atomic(*commit).load(std::memory_order_acquire) != (at | 1)) return count + 1;
    uint32_t size;
    Get(at + 8, &size, 4);
    if (size < sizeof(TraceMessageRecord) || size > kTraceMaxRecordSize ||
        Padded(size) > end - at)
      return count + 1;
    ++count;
    at += Padded(size);
  }
  return count;
}

void RingReader::PublishTail() {
  if (published_tail_ == tail_) return;
  published_tail_ = tail_;
  // Release: a writer that sees the new tail also sees the zeroed space before it.
  Atomic(header_->tail).store(tail_, std::memory_order_release);
}

bool RingReader::PrepareToSleep() {
  PublishTail();
  Atomic(header_->waiting).store(1, std::memory_order_seq_cst);
  waiting_ = true;
  if (!Ready()) return true;
  Woken();
  return false;
}

void RingReader::Woken() {
  if (!waiting_) return;
  waiting_ = false;
  Atomic(header_->waiting).store(0, std::memory_order_relaxed);
}

uint64_t RingReader::Dropped() const {
  return Atomic(header_->dropped).load(std::memory_order_relaxed);
}

}  // namespace platform::trace_session
