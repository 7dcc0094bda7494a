// Internal to the POSIX backend: the shared-memory ring that carries one process's trace messages
// to one session.
//
// Any number of writers (threads of the provider process) and one reader (the session's thread).
// A writer reserves space with one compare-and-swap on the reserve position, checked against the
// reader's tail, copies the record in and publishes it by storing its position, plus 1, in the
// record's first word. The reader takes the record whose first word holds the tail position plus
// 1, copies it out, zeroes its bytes and moves the tail on. Positions grow without bound (64
// bits), so a word left from an earlier lap never reads as published. A writer that finds no
// room counts the message as dropped and returns: writing never waits.
//
// The reader sleeps only after setting the waiting word and finding the ring still empty; a
// writer that sees the word after publishing clears it and signals the reader's eventfd.
//
// Each side keeps its own copy of the other's position and reads the shared one only when its copy
// says there is no room (writers) or the record looks longer than what was reserved (reader); the
// reader publishes its tail in steps of a sixteenth of the ring, and before it sleeps. That keeps
// the shared lines from moving between the processes on every message.
//
// Writers never trust the shared header beyond what they checked when attaching: every write goes
// to an offset masked to the capacity they checked. The reader checks every record's length, and
// clamps the writers' reserve position to at most one ring ahead of its tail.
//
// A reader that must finish (its session stops, or the process's connection has ended) drains up
// to the write position it saw when it began, never until the ring is empty: a writer faster than
// the reader would keep it from ever being empty. What is left when the reader gives the ring up
// is counted (CountLeft) and reported as lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/tracing.h"
#include "platform/types.h"

namespace platform::trace_session {

inline constexpr uint32_t kRingMagic = 0x47525952;  // "RYRG"
inline constexpr uint32_t kRingVersion = 1;

// The start of the shared mapping; the data area follows at kRingHeaderSize. Each field that one
// side writes often has a cache line of its own.
struct RingHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t capacity;  // bytes of data area: a power of two
  uint8_t pad0[48];
  uint64_t reserve;  // writers: the next position to reserve
  uint8_t pad1[56];
  uint64_t tail;  // reader: everything before it is free
  uint8_t pad2[56];
  uint32_t waiting;  // reader: 1 while it is about to sleep
  uint8_t pad3[60];
  uint64_t dropped;  // writers: messages that found no room
  uint8_t pad4[56];
};
static_assert(sizeof(RingHeader) == 320);
static_assert(offsetof(RingHeader, capacity) == 8);
static_assert(offsetof(RingHeader, reserve) == 64);
static_assert(offsetof(RingHeader, tail) == 128);
static_assert(offsetof(RingHeader, waiting) == 192);
static_assert(offsetof(RingHeader, dropped) == 256);

inline constexpr size_t kRingHeaderSize = sizeof(RingHeader);
inline constexpr uint64_t kRingMinCapacity = 1u << 16;
inline constexpr uint64_t kRingMaxCapacity = 1u << 26;

// Bytes a mapping of a ring with this capacity needs.
inline constexpr size_t RingMappingSize(uint64_t capacity) {
  return kRingHeaderSize + static_cast<size_t>(capacity);
}

// Prepares a zeroed mapping of RingMappingSize(capacity) bytes as an empty ring.
void InitRing(void* base, uint64_t capacity);

// What one message carries besides its arguments.
struct MessageStamp {
  uint32_t message_flags;
  uint32_t thread_id;
  uint64_t sequence;
  uint64_t timestamp;
  uint32_t process_id;
  uint16_t number;
  const Guid* guid;  // null sends zeroes
};

class RingWriter {
 public:
  // Checks a mapping of mapped_size bytes (magic, version, a capacity that fits); false when it is
  // not a ring this writer can use.
  bool Attach(void* base, size_t mapped_size);

  // Writes one message record. False when it was dropped (no room, or larger than a record may
  // be); the drop is counted in the ring. Sets *wake when the reader is asleep and needs a signal.
  bool Write(const MessageStamp& stamp, const TraceArgument* args, size_t count, bool* wake);

 private:
  void Put(uint64_t position, const void* data, size_t size);

  RingHeader* header_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t mask_ = 0;
  // The reader's tail as last read by a writer of this process; only ever behind the real one.
  std::atomic<uint64_t> tail_seen_{0};
};

class RingReader {
 public:
  enum class Result { kRecord, kEmpty, kCorrupt };

  // The mapping was made by InitRing (the reader owns it).
  void Attach(void* base);

  // Takes the next published record into *record. kCorrupt when the record's length is impossible;
  // the ring is then unusable.
  Result Next(std::vector<uint8_t>* record);

  // Makes the space of every record taken so far free for the writers.
  void PublishTail();

  // The position of the next record to take.
  uint64_t Position() const { return tail_; }
  // How far the writers have reserved: never before Position() and never more than the capacity
  // beyond it, whatever the shared header says. Drains stop here.
  uint64_t WritePosition();
  // The records written after Position() and not taken, without taking them: every published
  // record up to WritePosition(), plus one for a reservation not yet published, which ends the
  // count (what lies beyond it cannot be found); so does a record with an impossible length.
  uint64_t CountLeft();

  // Publishes the tail and sets the waiting word; returns false (and clears it again) when a
  // record is ready, so the reader must not sleep.
  bool PrepareToSleep();
  // After sleeping (or deciding not to): clears the waiting word if PrepareToSleep set it.
  void Woken();

  uint64_t Dropped() const;

 private:
  void Get(uint64_t position, void* out, size_t size) const;
  void Zero(uint64_t position, size_t size);
  bool Ready() const;

  RingHeader* header_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t tail_ = 0;
  uint64_t published_tail_ = 0;
  uint64_t reserve_seen_ = 0;  // the writers' reserve position as last read
  bool waiting_ = false;
};

}  // namespace platform::trace_session
