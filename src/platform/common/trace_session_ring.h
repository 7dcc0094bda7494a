// Internal to the trace-session protocol: the shared-memory ring that carries one process's trace
// messages to one session.
//
// The ring is a set of buffers of equal capacity. Buffer 0 is shared: any number of writers
// (threads of the provider process) reserve space in it with a compare-and-swap. Every other buffer
// belongs to one writer thread at a time, which reserves with a plain store: a message written
// there touches no cache line that another thread of the process writes. A thread takes a buffer of
// its own on its first message and keeps it until it ends; a thread that finds none free, a message
// written while the same thread is inside another (a signal handler that traces), and a thread
// that is ending use buffer 0. One reader (the session's thread) takes the records out of every
// buffer and merges them.
//
// Protocol of a buffer: a writer reserves space at the buffer's reserve position, checked against
// the reader's tail, copies the record in and publishes it by storing its position, plus 1, in
// the record's first word. The reader takes the record whose first word holds its tail position
// plus 1, copies it out, zeroes its bytes and moves its tail on. Positions grow without bound (64
// bits), so a word left from an earlier lap never reads as published. A writer that finds no room
// counts the message as dropped in the buffer and returns: writing never waits.
//
// Merging: the reader hands out, of the records published at the heads of the buffers, the one
// with the earliest timestamp (the buffer's order among equal ones), and gives each record whose
// flags ask for it the next sequence number of the ring: one increasing sequence per process, as
// the consumer sees the records. Within a buffer, records keep the order they were written in. A
// message whose writer was held up between taking its timestamp and publishing it is merged when
// it is published, after records of other buffers stamped later.
//
// Fields of the shared mapping, who writes them and how (std::atomic_ref on fixed layouts):
//   RingHeader             the session, before it hands the ring over; read-only afterwards
//   BufferHeader.reserve   writers: the next position to reserve (the owner of a buffer stores it,
//                          relaxed, before it publishes; writers of buffer 0 compare-and-swap it)
//   BufferHeader.dropped   writers: messages that found no room (relaxed read-modify-write)
//   BufferHeader.tail      reader: everything before it is free (release, paired with the
//                          writers' acquire: a writer that sees it sees the zeroed space)
//   BufferHeader.waiting   reader: 1 while it is about to sleep (seq_cst); the writer that finds
//                          it set after publishing clears it and signals the reader's eventfd
//   record's first word    writers: position + 1 when published (seq_cst, paired with the
//                          waiting word: of a writer publishing and then reading the word, and the
//                          reader setting it and then looking at the record, one sees the other)
// Each field that one side writes often has a cache line of its own, per buffer.
//
// Each side keeps its own copy of the other's position and reads the shared one only when its copy
// says there is no room (writers) or the record looks longer than what was reserved (reader); the
// reader publishes a buffer's tail in steps of a sixteenth of it, and before it sleeps. That keeps
// the shared lines from moving between the processes on every message.
//
// What each side may trust: writers never trust the shared mapping beyond what they checked when
// attaching (magic, version, capacity, buffer count, mapping size): every write goes to an offset
// masked to a capacity they checked, inside a buffer they counted, and the owner of a buffer keeps
// its reserve position in its own memory. The reader checks every record's length against the
// record limits and against the reserve position, and clamps each buffer's reserve position to at
// most one buffer ahead of its tail. Sequence numbers come from the reader alone.
//
// A reader that must finish (its session stops, or the process's connection has ended) marks the
// write positions it sees then (MarkEnd) and drains up to them, never until the ring is empty: a
// writer faster than the reader would keep it from ever being empty. What is left when the reader
// gives the ring up is counted (CountLeft) and reported as lost. Every message a writer was given
// is thus either handed out once or counted once: emitted = received + dropped + left.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tracing.h"
#include "platform/types.h"

namespace platform::trace_session {

inline constexpr uint32_t kRingMagic = 0x47525952;  // "RYRG"
inline constexpr uint32_t kRingVersion = 2;

// The start of the shared mapping; buffer_count BufferHeaders follow it, then buffer_count data
// areas of capacity bytes each.
struct RingHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t capacity;      // bytes of each buffer's data area: a power of two
  uint32_t buffer_count;  // buffer 0 is shared, the others are each one thread's
  uint8_t pad0[44];
};
static_assert(sizeof(RingHeader) == 64);
static_assert(offsetof(RingHeader, capacity) == 8);
static_assert(offsetof(RingHeader, buffer_count) == 16);

// One buffer's shared state: the writers' line, then the reader's.
struct BufferHeader {
  uint64_t reserve;  // writers: the next position to reserve
  uint64_t dropped;  // writers: messages that found no room
  uint8_t pad0[48];
  uint64_t tail;     // reader: everything before it is free
  uint32_t waiting;  // reader: 1 while it is about to sleep
  uint8_t pad1[52];
};
static_assert(sizeof(BufferHeader) == 128);
static_assert(offsetof(BufferHeader, dropped) == 8);
static_assert(offsetof(BufferHeader, tail) == 64);
static_assert(offsetof(BufferHeader, waiting) == 72);

inline constexpr uint64_t kRingMinCapacity = 1u << 16;
inline constexpr uint64_t kRingMaxCapacity = 1u << 26;
inline constexpr uint32_t kRingMaxBuffers = 64;
// What a session gives each process: the shared buffer and sixteen for threads.
inline constexpr uint32_t kRingBuffers = 17;

inline constexpr size_t RingHeadersSize(uint32_t buffers) {
  return sizeof(RingHeader) + sizeof(BufferHeader) * buffers;
}
// Bytes a mapping of a ring with this capacity per buffer and this many buffers needs.
inline constexpr size_t RingMappingSize(uint64_t capacity, uint32_t buffers) {
  return RingHeadersSize(buffers) + static_cast<size_t>(capacity) * buffers;
}

// Prepares a zeroed mapping of RingMappingSize(capacity, buffers) bytes as an empty ring.
void InitRing(void* base, uint64_t capacity, uint32_t buffers);

// What one message carries besides its arguments (its sequence number is the reader's to give).
struct MessageStamp {
  uint32_t message_flags;
  uint32_t thread_id;
  uint64_t timestamp;
  uint32_t process_id;
  uint16_t number;
  const Guid* guid;  // null sends zeroes
};

// Gives back the calling thread's claim on buffers of its own: the backend calls it when a thread
// that delivered messages ends (from its thread-exit hook, which takes no lock: a thread-local
// destructor would be registered under the dynamic loader's lock, which a thread loading a module
// may hold while a thread it waits for sends a message). Its buffers may then be taken by other
// threads; what it writes afterwards goes to buffer 0.
void ReleaseThreadTicket();

class RingWriter {
 public:
  RingWriter() = default;
  RingWriter(const RingWriter&) = delete;
  RingWriter& operator=(const RingWriter&) = delete;

  // Checks a mapping of mapped_size bytes (magic, version, a capacity and buffer count that fit);
  // false when it is not a ring this writer can use. Once, before any Write.
  bool Attach(void* base, size_t mapped_size);

  // Writes one message record, into the calling thread's own buffer when it has or can take one.
  // False when it was dropped (no room, or larger than a record may be); the drop is counted in
  // the ring. Sets *wake when the reader is asleep and needs a signal. Any thread; safe in a
  // signal handler that interrupts another Write.
  bool Write(const MessageStamp& stamp, const TraceArgument* args, size_t count, bool* wake);

  // The buffer the calling thread's next message goes to (tests).
  uint32_t BufferOfThisThread();

 private:
  // This process's own state of a buffer a thread owns: only the owner touches it.
  struct alignas(64) OwnedState {
    uint64_t reserve = 0;
    uint64_t tail_seen = 0;  // the reader's tail as last read; never ahead of the real one
  };

  uint32_t TakeBuffer();
  bool WriteShared(uint64_t size, const MessageStamp& stamp, const TraceArgument* args,
                   size_t count, bool* wake);
  bool WriteOwned(uint32_t buffer, uint64_t size, const MessageStamp& stamp,
                  const TraceArgument* args, size_t count, bool* wake);
  void Fill(uint32_t buffer, uint64_t position, uint64_t size, const MessageStamp& stamp,
            const TraceArgument* args, size_t count, bool* wake);
  void Put(uint32_t buffer, uint64_t position, const void* data, size_t size);
  void Drop(uint32_t buffer);

  uint8_t* base_ = nullptr;
  BufferHeader* buffers_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t mask_ = 0;
  uint32_t buffer_count_ = 0;
  uint64_t serial_ = 0;  // tells this writer from any other in the threads' memory of their buffer
  // Buffer 0: the reader's tail as last read by a writer of this process.
  alignas(64) std::atomic<uint64_t> shared_tail_seen_{0};
  // Which thread owns each buffer (0: none): a thread's ticket, see trace_session_ring.cc.
  alignas(64) std::atomic<uint64_t> owners_[kRingMaxBuffers] = {};
  OwnedState owned_[kRingMaxBuffers];
};

class RingReader {
 public:
  enum class Result { kRecord, kEmpty, kCorrupt };

  // The mapping was made by InitRing (the reader owns it).
  void Attach(void* base);

  // Takes the next record of the merge into *record, with its sequence number filled in when its
  // flags ask for one. Never takes a record at or beyond a buffer's limit (see BeginPass and
  // MarkEnd). kCorrupt when a record's length is impossible; the ring is then unusable.
  Result Next(std::vector<uint8_t>* record);

  // Limits the records Next takes to those reserved before now (a pass of the reader then ends
  // however fast the writers are). Never beyond the marks of MarkEnd.
  void BeginPass();
  // Marks every buffer's write position now as the end of the ring: nothing beyond it is taken.
  void MarkEnd();
  // True when MarkEnd was called and every record before the marks has been taken.
  bool ReachedEnd() const;

  // Makes the space of every record taken so far free for the writers.
  void PublishTail();

  // The records written and not taken, without taking them, in every buffer: every published
  // record up to the buffer's write position, plus one for a reservation not yet published,
  // which ends the buffer's count (what lies beyond it cannot be found); so does a record with
  // an impossible length.
  uint64_t CountLeft();

  // Publishes the tails and sets the waiting words; returns false (and clears them again) when a
  // record is ready, so the reader must not sleep.
  bool PrepareToSleep();
  // After sleeping (or deciding not to): clears the waiting words if PrepareToSleep set them.
  void Woken();

  // Where the reader stands in a buffer (the position of its next record), and how far the
  // writers have reserved there: never before the first, never more than the capacity beyond it,
  // whatever the shared header says.
  uint64_t Tail(uint32_t buffer) const { return states_[buffer].tail; }
  uint64_t WritePosition(uint32_t buffer);

  // Messages the writers dropped, over every buffer.
  uint64_t Dropped() const;
  // Sequence numbers given so far.
  uint64_t Sequence() const { return sequence_; }
  uint32_t BufferCount() const { return buffer_count_; }

 private:
  struct State {
    uint64_t tail = 0;
    uint64_t published_tail = 0;
    uint64_t reserve_seen = 0;  // the buffer's reserve position as last read
    uint64_t limit = 0;         // Next takes nothing at or beyond it
    uint64_t end = 0;           // MarkEnd's mark
    bool head_known = false;    // the record at tail is published and head_timestamp is its stamp
    uint64_t head_timestamp = 0;
  };

  void Get(uint32_t buffer, uint64_t position, void* out, size_t size) const;
  void Zero(uint32_t buffer, uint64_t position, size_t size);
  bool Published(uint32_t buffer, uint64_t position) const;
  bool Ready(uint32_t buffer) const;

  RingHeader* header_ = nullptr;
  BufferHeader* buffers_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint32_t buffer_count_ = 0;
  uint64_t sequence_ = 0;
  bool ended_ = false;
  bool waiting_ = false;
  State states_[kRingMaxBuffers];
};

}  // namespace platform::trace_session
