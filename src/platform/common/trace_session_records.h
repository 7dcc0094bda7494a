// Internal to the trace-session protocol, shared by both sides: the records a provider writes
// into its ring and a session hands to its callback, which trace files store as they are, and
// the parsing of a message record. Pure layouts and a pure function: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// Records: what a session's callback receives and what a trace file stores. Little-endian, no
// padding between fields; a record may start at any byte offset.
inline constexpr uint16_t kTraceRecordMessage = 1;
inline constexpr uint16_t kTraceRecordLost = 2;
// No record is larger than this (a message that would be is dropped and counted).
inline constexpr uint32_t kTraceMaxRecordSize = 0x10000;

struct TraceRecordHeader {
  uint32_t size;            // bytes of the whole record, this header included
  uint16_t type;            // kTraceRecordMessage or kTraceRecordLost
  uint16_t argument_count;  // messages: the number of arguments; 0 otherwise
};
static_assert(sizeof(TraceRecordHeader) == 8);

// One trace message. The fields a message's flags did not ask for are 0.
struct TraceMessageRecord {
  TraceRecordHeader header;
  uint32_t message_flags;  // the TRACE_MESSAGE_* bits given to TraceMessage
  uint32_t thread_id;      // TRACE_MESSAGE_SYSTEMINFO
  uint64_t sequence;       // TRACE_MESSAGE_SEQUENCE: per process, from 1
  uint64_t timestamp;      // TRACE_MESSAGE_TIMESTAMP: nanoseconds since 1970-01-01 UTC
  uint32_t process_id;     // TRACE_MESSAGE_SYSTEMINFO
  uint16_t number;         // message number
  uint16_t reserved;       // 0
  Guid guid;               // TRACE_MESSAGE_GUID: the message GUID
  // Then argument_count arguments, each a u32 length and that many bytes.
};
static_assert(sizeof(TraceMessageRecord) == 56);
static_assert(offsetof(TraceMessageRecord, message_flags) == 8);
static_assert(offsetof(TraceMessageRecord, thread_id) == 12);
static_assert(offsetof(TraceMessageRecord, sequence) == 16);
static_assert(offsetof(TraceMessageRecord, timestamp) == 24);
static_assert(offsetof(TraceMessageRecord, process_id) == 32);
static_assert(offsetof(TraceMessageRecord, number) == 36);
static_assert(offsetof(TraceMessageRecord, reserved) == 38);
static_assert(offsetof(TraceMessageRecord, guid) == 40);

// Messages of one process that were dropped since the last lost record for it.
struct TraceLostRecord {
  TraceRecordHeader header;
  uint32_t process_id;
  uint32_t reserved;  // 0
  uint64_t count;
};
static_assert(sizeof(TraceLostRecord) == 24);
static_assert(offsetof(TraceLostRecord, process_id) == 8);
static_assert(offsetof(TraceLostRecord, count) == 16);

struct TraceArgumentView {
  const uint8_t* data;
  uint32_t size;
};

// A message record taken apart; the argument views point into the record.
struct TraceMessageView {
  uint32_t message_flags = 0;
  uint32_t thread_id = 0;
  uint64_t sequence = 0;
  uint64_t timestamp = 0;
  uint32_t process_id = 0;
  uint16_t number = 0;
  Guid guid{};
  std::vector<TraceArgumentView> arguments;
};

// Takes a message record apart, checking every length against size. False, with the reason in
// *error, when the record is not a well-formed message.
bool ParseTraceMessage(const uint8_t* record, size_t size, TraceMessageView* out,
                       std::string* error);

}  // namespace platform
