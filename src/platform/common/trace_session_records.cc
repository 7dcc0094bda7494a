// Taking a message record apart, with every length checked against the record's size.

#include "platform/common/trace_session_records.h"

#include <cstring>
#include <string>

namespace platform {

// Splits a message record into its fixed fields and a view of each argument, walking the
// length-prefixed arguments with one offset that must end exactly at size. A failure in that walk
// leaves the fixed fields and the earlier arguments in *out, so its content counts only when the
// result is true.
bool ParseTraceMessage(const uint8_t* record, size_t size, TraceMessageView* out,
                       std::string* error) {
  if (size < sizeof(TraceMessageRecord)) {
    *error = "message record of " + std::to_string(size) + " bytes is shorter than its header";
    return false;
  }
  TraceMessageRecord fixed;
  // Copied out because a record may start at an unaligned offset.
  std::memcpy(&fixed, record, sizeof fixed);
  if (fixed.header.type != kTraceRecordMessage) {
    *error = "record type " + std::to_string(fixed.header.type) + " is not a message";
    return false;
  }
  if (fixed.header.size != size) {
    *error = "message record says " + std::to_string(fixed.header.size) + " bytes but has " +
             std::to_string(size);
    return false;
  }
  out->message_flags = fixed.message_flags;
  out->thread_id = fixed.thread_id;
  out->sequence = fixed.sequence;
  out->timestamp = fixed.timestamp;
  out->process_id = fixed.process_id;
  out->number = fixed.number;
  out->guid = fixed.guid;
  out->arguments.clear();
  size_t at = sizeof fixed;
  for (uint16_t i = 0; i < fixed.header.argument_count; ++i) {
    // The offset never passes size, so the subtraction cannot wrap.
    if (size - at < 4) {
      *error = "argument " + std::to_string(i + 1) + " has no length";
      return false;
    }
    uint32_t length;
    std::memcpy(&length, record + at, 4);
    at += 4;
    // Compared with what is left, not added to the offset first, so a huge length cannot overflow.
    // With one 3-byte argument, size is 56 + 4 + 3 = 63: the offset is 60 here, 3 bytes are left,
    // and it ends at 63.
    if (length > size - at) {
      *error = "argument " + std::to_string(i + 1) + " of " + std::to_string(length) +
               " bytes runs past the record";
      return false;
    }
    out->arguments.push_back({record + at, length});
    at += length;
  }
  if (at != size) {
    *error = std::to_string(size - at) + " bytes after the last argument";
    return false;
  }
  return true;
}

}  // namespace platform
