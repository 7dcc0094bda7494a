// The trace message ring: writers on buffers of their own (or the shared one), one reader that
// merges them.
//
// Which thread owns a buffer is this process's own business and lives in its memory, not in the
// shared mapping: each writing thread draws a ticket, a slot of a process-wide table and an
// incarnation number that no later thread draws again. A buffer's owner word holds the ticket; a
// thread that ends gives its slot back (a release store), and a buffer whose owner's slot no
// longer holds that incarnation may be taken by another thread (an acquire load), which then sees
// everything the ended thread wrote of the buffer's state. Threads beyond the table's size, or that
// find every buffer owned by a live thread, write to buffer 0. In a forked child only the forking
// thread lives on: the slots of the others stay taken there (the child's inherited rings are not
// written to; rings it attaches later are shared by its threads as usual).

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

// Tickets: (slot << kIncarnationBits) | incarnation, never 0.
constexpr uint32_t kTicketSlots = 4096;
constexpr int kIncarnationBits = 40;
constexpr uint64_t kIncarnationMask = (uint64_t{1} << kIncarnationBits) - 1;
constexpr uint64_t kNoTicket = ~uint64_t{0};
// A thread that found no buffer of its own looks again after this many messages.
constexpr uint32_t kRetryInterval = 1024;

// The incarnation that holds each slot now, 0 when none does.
std::atomic<uint64_t> g_ticket_slots[kTicketSlots];
std::atomic<uint64_t> g_incarnations{0};
std::atomic<uint64_t> g_writer_serials{0};

// The calling thread's writing state. Trivially destructible, so that it stays usable while the
// thread ends (a trace point in another thread-local object's destructor).
struct ThreadState {
  uint64_t ticket = 0;   // 0: none drawn yet; kNoTicket: none to be had, or the thread is ending
  bool writing = false;  // inside a write to its own buffer (a signal handler must not enter it)
  uint64_t cached_serial = 0;  // the writer the cached buffer belongs to
  uint32_t cached_buffer = 0;
  uint32_t retry = 0;
};
thread_local ThreadState t_state;

bool Alive(uint64_t ticket) {
  uint64_t slot = ticket >> kIncarnationBits;
  return slot < kTicketSlots &&
         g_ticket_slots[slot].load(std::memory_order_acquire) == (ticket & kIncarnationMask);
}

uint64_t DrawTicket() {
  uint64_t incarnation = 0;
  while (incarnation == 0)
    incarnation = (g_incarnations.fetch_add(1, std::memory_order_relaxed) + 1) & kIncarnationMask;
  for (uint32_t slot = 0; slot < kTicketSlots; ++slot) {
    uint64_t expected = 0;
    if (g_ticket_slots[slot].load(std::memory_order_relaxed) == 0 &&
        g_ticket_slots[slot].compare_exchange_strong(expected, incarnation,
                                                     std::memory_order_acq_rel)) {
      return (uint64_t{slot} << kIncarnationBits) | incarnation;
    }
  }
  return kNoTicket;
}

}  // namespace

void ReleaseThreadTicket() {
  uint64_t ticket = t_state.ticket;
  t_state.ticket = kNoTicket;  // what the thread writes from now on goes to buffer 0
  t_state.cached_serial = 0;
  if (ticket == 0 || ticket == kNoTicket) return;
  g_ticket_slots[ticket >> kIncarnationBits].store(0, std::memory_order_release);
}

void InitRing(void* base, uint64_t capacity, uint32_t buffers) {
  auto* header = static_cast<RingHeader*>(base);
  header->magic = kRingMagic;
  header->version = kRingVersion;
  header->capacity = capacity;
  header->buffer_count = buffers;
  auto* buffer = reinterpret_cast<BufferHeader*>(header + 1);
  for (uint32_t i = 0; i < buffers; ++i) {
    Atomic(buffer[i].reserve).store(0, std::memory_order_relaxed);
    Atomic(buffer[i].dropped).store(0, std::memory_order_relaxed);
    Atomic(buffer[i].tail).store(0, std::memory_order_relaxed);
    Atomic(buffer[i].waiting).store(0, std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_release);
}

bool RingWriter::Attach(void* base, size_t mapped_size) {
  if (base == nullptr || mapped_size < sizeof(RingHeader)) return false;
  auto* header = static_cast<RingHeader*>(base);
  uint64_t capacity = header->capacity;
  uint32_t buffers = header->buffer_count;
  if (header->magic != kRingMagic || header->version != kRingVersion) return false;
  if (capacity < kRingMinCapacity || capacity > kRingMaxCapacity ||
      (capacity & (capacity - 1)) != 0 || buffers == 0 || buffers > kRingMaxBuffers ||
      RingMappingSize(capacity, buffers) > mapped_size)
    return false;
  base_ = static_cast<uint8_t*>(base);
  buffers_ = reinterpret_cast<BufferHeader*>(base_ + sizeof(RingHeader));
  data_ = base_ + RingHeadersSize(buffers);
  mask_ = capacity - 1;
  buffer_count_ = buffers;
  serial_ = g_writer_serials.fetch_add(1, std::memory_order_relaxed) + 1;
  shared_tail_seen_.store(Atomic(buffers_[0].tail).load(std::memory_order_acquire),
                          std::memory_order_relaxed);
  for (uint32_t i = 1; i < buffers; ++i) {
    owned_[i].reserve = Atomic(buffers_[i].reserve).load(std::memory_order_relaxed);
    owned_[i].tail_seen = Atomic(buffers_[i].tail).load(std::memory_order_acquire);
  }
  return true;
}

// A buffer of the calling thread's own: one it owns already, a free one, or one whose owner has
// ended. 0 when there is none.
uint32_t RingWriter::TakeBuffer() {
  ThreadState& t = t_state;
  if (t.ticket == 0) t.ticket = DrawTicket();
  if (t.ticket == kNoTicket) return 0;
  for (uint32_t i = 1; i < buffer_count_; ++i) {
    if (owners_[i].load(std::memory_order_relaxed) == t.ticket) return i;
  }
  for (uint32_t i = 1; i < buffer_count_; ++i) {
    uint64_t owner = owners_[i].load(std::memory_order_acquire);
    if ((owner == 0 || !Alive(owner)) &&
        owners_[i].compare_exchange_strong(owner, t.ticket, std::memory_order_acq_rel))
      return i;
  }
  return 0;
}

uint32_t RingWriter::BufferOfThisThread() {
  ThreadState& t = t_state;
  if (t.writing || t.ticket == kNoTicket) return 0;
  if (t.cached_serial != serial_ || (t.cached_buffer == 0 && ++t.retry % kRetryInterval == 0)) {
    t.cached_buffer = TakeBuffer();
    t.cached_serial = serial_;
  }
  return t.cached_buffer;
}

void RingWriter::Put(uint32_t buffer, uint64_t position, const void* data, size_t size) {
  uint8_t* area = data_ + static_cast<size_t>(mask_ + 1) * buffer;
  size_t offset = static_cast<size_t>(position & mask_);
  size_t first = static_cast<size_t>(mask_ + 1) - offset;
  if (first >= size) {
    std::memcpy(area + offset, data, size);
  } else {
    std::memcpy(area + offset, data, first);
    std::memcpy(area, static_cast<const uint8_t*>(data) + first, size - first);
  }
}

void RingWriter::Drop(uint32_t buffer) {
  Atomic(buffers_[buffer].dropped).fetch_add(1, std::memory_order_relaxed);
}

bool RingWriter::Write(const MessageStamp& stamp, const TraceArgument* args, size_t count,
                       bool* wake) {
  *wake = false;
  uint64_t size = sizeof(TraceMessageRecord);
  for (size_t i = 0; i < count; ++i) size += 4 + uint64_t{args[i].size};
  uint32_t buffer = BufferOfThisThread();
  if (size > kTraceMaxRecordSize || count > 0xFFFF || Padded(size) > mask_ + 1) {
    Drop(buffer);
    return false;
  }
  if (buffer == 0) return WriteShared(size, stamp, args, count, wake);
  ThreadState& t = t_state;
  // Marked before the buffer's state is read: a signal handler that writes meanwhile goes to
  // buffer 0.
  t.writing = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bool written = WriteOwned(buffer, size, stamp, args, count, wake);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t.writing = false;
  return written;
}

bool RingWriter::WriteOwned(uint32_t buffer, uint64_t size, const MessageStamp& stamp,
                            const TraceArgument* args, size_t count, bool* wake) {
  OwnedState& state = owned_[buffer];
  uint64_t padded = Padded(size);
  uint64_t position = state.reserve;
  // The space up to the copy of the tail is known to be free; look at the reader's tail (and
  // thereby see its zeroing of that space) only when the copy leaves no room.
  if (state.tail_seen > position || position + padded - state.tail_seen > mask_ + 1) {
    uint64_t tail = Atomic(buffers_[buffer].tail).load(std::memory_order_acquire);
    if (tail > state.tail_seen) state.tail_seen = tail;
    // A tail ahead of every reservation: the reader is broken.
    if (tail > position || position + padded - tail > mask_ + 1) {
      Drop(buffer);
      return false;
    }
  }
  state.reserve = position + padded;
  // Before the record is published: the reader checks records against it.
  Atomic(buffers_[buffer].reserve).store(position + padded, std::memory_order_relaxed);
  Fill(buffer, position, size, stamp, args, count, wake);
  return true;
}

bool RingWriter::WriteShared(uint64_t size, const MessageStamp& stamp, const TraceArgument* args,
                             size_t count, bool* wake) {
  BufferHeader& header = buffers_[0];
  uint64_t padded = Padded(size);
  uint64_t position = Atomic(header.reserve).load(std::memory_order_relaxed);
  for (;;) {
    uint64_t tail = shared_tail_seen_.load(std::memory_order_acquire);
    if (tail > position || position + padded - tail > mask_ + 1) {
      tail = Atomic(header.tail).load(std::memory_order_acquire);
      uint64_t seen = shared_tail_seen_.load(std::memory_order_relaxed);
      while (seen < tail && !shared_tail_seen_.compare_exchange_weak(
                                seen, tail, std::memory_order_release, std::memory_order_relaxed)) {
      }
      if (tail > position) {
        // Either the position read was stale, or the reader is broken (its tail ahead of every
        // reservation): read the latest position to tell which.
        uint64_t latest = Atomic(header.reserve).fetch_add(0, std::memory_order_relaxed);
        if (latest != position) {
          position = latest;
          continue;
        }
        Drop(0);
        return false;
      }
      if (position + padded - tail > mask_ + 1) {
        Drop(0);
        return false;
      }
    }
    if (Atomic(header.reserve)
            .compare_exchange_weak(position, position + padded, std::memory_order_relaxed,
                                   std::memory_order_relaxed))
      break;
  }
  Fill(0, position, size, stamp, args, count, wake);
  return true;
}

void RingWriter::Fill(uint32_t buffer, uint64_t position, uint64_t size, const MessageStamp& stamp,
                      const TraceArgument* args, size_t count, bool* wake) {
  TraceMessageRecord record;
  record.header.size = static_cast<uint32_t>(size);
  record.header.type = kTraceRecordMessage;
  record.header.argument_count = static_cast<uint16_t>(count);
  record.message_flags = stamp.message_flags;
  record.thread_id = stamp.thread_id;
  record.sequence = 0;
  record.timestamp = stamp.timestamp;
  record.process_id = stamp.process_id;
  record.number = stamp.number;
  record.reserved = 0;
  if (stamp.guid != nullptr)
    record.guid = *stamp.guid;
  else
    record.guid = Guid{};
  uint64_t at = position + 8;
  Put(buffer, at, &record, sizeof record);
  at += sizeof record;
  for (size_t i = 0; i < count; ++i) {
    uint32_t length = static_cast<uint32_t>(args[i].size);
    Put(buffer, at, &length, 4);
    at += 4;
    if (length != 0) Put(buffer, at, args[i].data, length);
    at += length;
  }

  uint8_t* area = data_ + static_cast<size_t>(mask_ + 1) * buffer;
  auto* commit = reinterpret_cast<uint64_t*>(area + (position & mask_));
  Atomic(*commit).store(position | 1, std::memory_order_seq_cst);
  uint32_t& waiting = buffers_[buffer].waiting;
  if (Atomic(waiting).load(std::memory_order_seq_cst) != 0 &&
      Atomic(waiting).exchange(0, std::memory_order_relaxed) != 0)
    *wake = true;
}

void RingReader::Attach(void* base) {
  header_ = static_cast<RingHeader*>(base);
  buffer_count_ = header_->buffer_count;
  capacity_ = header_->capacity;
  buffers_ = reinterpret_cast<BufferHeader*>(header_ + 1);
  data_ = static_cast<uint8_t*>(base) + RingHeadersSize(buffer_count_);
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    State& s = states_[i];
    s = State{};
    s.tail = Atomic(buffers_[i].tail).load(std::memory_order_relaxed);
    s.published_tail = s.tail;
    s.reserve_seen = s.tail;
    s.limit = ~uint64_t{0};
  }
}

void RingReader::Get(uint32_t buffer, uint64_t position, void* out, size_t size) const {
  const uint8_t* area = data_ + static_cast<size_t>(capacity_) * buffer;
  size_t offset = static_cast<size_t>(position & (capacity_ - 1));
  size_t first = static_cast<size_t>(capacity_) - offset;
  if (first >= size) {
    std::memcpy(out, area + offset, size);
  } else {
    std::memcpy(out, area + offset, first);
    std::memcpy(static_cast<uint8_t*>(out) + first, area, size - first);
  }
}

void RingReader::Zero(uint32_t buffer, uint64_t position, size_t size) {
  uint8_t* area = data_ + static_cast<size_t>(capacity_) * buffer;
  size_t offset = static_cast<size_t>(position & (capacity_ - 1));
  size_t first = static_cast<size_t>(capacity_) - offset;
  if (first >= size) {
    std::memset(area + offset, 0, size);
  } else {
    std::memset(area + offset, 0, first);
    std::memset(area, 0, size - first);
  }
}

bool RingReader::Published(uint32_t buffer, uint64_t position) const {
  auto* commit = reinterpret_cast<uint64_t*>(data_ + static_cast<size_t>(capacity_) * buffer +
                                             (position & (capacity_ - 1)));
  return Atomic(*commit).load(std::memory_order_seq_cst) == (position | 1);
}

bool RingReader::Ready(uint32_t buffer) const {
  const State& s = states_[buffer];
  return s.head_known || Published(buffer, s.tail);
}

RingReader::Result RingReader::Next(std::vector<uint8_t>* record) {
  uint32_t best = buffer_count_;
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    State& s = states_[i];
    if (!s.head_known) {
      if (s.tail >= s.limit || !Published(i, s.tail)) continue;
      uint32_t size;
      Get(i, s.tail + 8, &size, 4);
      if (size < sizeof(TraceMessageRecord) || size > kTraceMaxRecordSize) return Result::kCorrupt;
      // A published record lies within what the writers reserved.
      if (s.reserve_seen < s.tail || Padded(size) > s.reserve_seen - s.tail) {
        s.reserve_seen = Atomic(buffers_[i].reserve).load(std::memory_order_acquire);
        if (s.reserve_seen < s.tail || Padded(size) > s.reserve_seen - s.tail)
          return Result::kCorrupt;
      }
      Get(i, s.tail + 8 + offsetof(TraceMessageRecord, timestamp), &s.head_timestamp, 8);
      s.head_known = true;
    }
    if (best == buffer_count_ || s.head_timestamp < states_[best].head_timestamp) best = i;
  }
  if (best == buffer_count_) return Result::kEmpty;

  State& s = states_[best];
  uint32_t size;
  Get(best, s.tail + 8, &size, 4);
  record->resize(size);
  Get(best, s.tail + 8, record->data(), size);
  Zero(best, s.tail, static_cast<size_t>(Padded(size)));
  s.tail += Padded(size);
  s.head_known = false;
  if (s.tail - s.published_tail >= capacity_ / 16) {
    s.published_tail = s.tail;
    Atomic(buffers_[best].tail).store(s.tail, std::memory_order_release);
  }
  uint32_t flags;
  std::memcpy(&flags, record->data() + offsetof(TraceMessageRecord, message_flags), 4);
  if ((flags & TRACE_MESSAGE_SEQUENCE) != 0) {
    ++sequence_;
    std::memcpy(record->data() + offsetof(TraceMessageRecord, sequence), &sequence_, 8);
  }
  return Result::kRecord;
}

uint64_t RingReader::WritePosition(uint32_t buffer) {
  const State& s = states_[buffer];
  uint64_t reserve = Atomic(buffers_[buffer].reserve).load(std::memory_order_acquire);
  if (reserve < s.tail) return s.tail;
  if (reserve - s.tail > capacity_) return s.tail + capacity_;
  return reserve;
}

void RingReader::BeginPass() {
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    State& s = states_[i];
    s.limit = ended_ ? s.end : WritePosition(i);
  }
}

void RingReader::MarkEnd() {
  if (ended_) return;
  ended_ = true;
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    State& s = states_[i];
    s.end = WritePosition(i);
    s.limit = s.end;
  }
}

bool RingReader::ReachedEnd() const {
  if (!ended_) return false;
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    if (states_[i].tail < states_[i].end) return false;
  }
  return true;
}

uint64_t RingReader::CountLeft() {
  uint64_t count = 0;
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    uint64_t end = WritePosition(i);
    for (uint64_t at = states_[i].tail; at < end;) {
      if (!Published(i, at)) {
        ++count;
        break;
      }
      uint32_t size;
      Get(i, at + 8, &size, 4);
      if (size < sizeof(TraceMessageRecord) || size > kTraceMaxRecordSize ||
          Padded(size) > end - at) {
        ++count;
        break;
      }
      ++count;
      at += Padded(size);
    }
  }
  return count;
}

void RingReader::PublishTail() {
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    State& s = states_[i];
    if (s.published_tail == s.tail) continue;
    s.published_tail = s.tail;
    // Release: a writer that sees the new tail also sees the zeroed space before it.
    Atomic(buffers_[i].tail).store(s.tail, std::memory_order_release);
  }
}

bool RingReader::PrepareToSleep() {
  PublishTail();
  for (uint32_t i = 0; i < buffer_count_; ++i)
    Atomic(buffers_[i].waiting).store(1, std::memory_order_seq_cst);
  waiting_ = true;
  for (uint32_t i = 0; i < buffer_count_; ++i) {
    if (Ready(i)) {
      Woken();
      return false;
    }
  }
  return true;
}

void RingReader::Woken() {
  if (!waiting_) return;
  waiting_ = false;
  for (uint32_t i = 0; i < buffer_count_; ++i)
    Atomic(buffers_[i].waiting).store(0, std::memory_order_relaxed);
}

uint64_t RingReader::Dropped() const {
  uint64_t dropped = 0;
  for (uint32_t i = 0; i < buffer_count_; ++i)
    dropped += Atomic(buffers_[i].dropped).load(std::memory_order_relaxed);
  return dropped;
}

}  // namespace platform::trace_session
