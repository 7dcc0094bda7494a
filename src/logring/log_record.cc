#include "logring/log_record.h"

#include <cstddef>
#include <cstring>

#include "runtime/allocator.h"

namespace ry {
namespace {

// The five spans of a record, in the order of the string area.
constexpr size_t kSpanOffsets[] = {
    offsetof(LogRecord, message),        offsetof(LogRecord, plugin_name),
    offsetof(LogRecord, plugin_version), offsetof(LogRecord, source),
    offsetof(LogRecord, thread_name),
};

StringSpan* SpanAt(LogRecord* record, size_t offset) {
  return reinterpret_cast<StringSpan*>(reinterpret_cast<char*>(record) + offset);
}
const StringSpan* SpanAt(const LogRecord* record, size_t offset) {
  return reinterpret_cast<const StringSpan*>(reinterpret_cast<const char*>(record) + offset);
}

const StringSpan* InfoSpans(const LogRecordInfo* info, size_t i) {
  const StringSpan* spans[] = {&info->message, &info->plugin_name, &info->plugin_version,
                               &info->source, &info->thread_name};
  return spans[i];
}

// The span rule: a text at offset with length bytes starts inside a block of size bytes and ends
// at or before its end. Every text, even an empty one, starts inside.
bool SpanFits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset < size && length <= size - offset;
}

uint64_t LocationOf(const StringSpan& span) {
  return reinterpret_cast<uintptr_t>(span.chars);
}

}  // namespace

Status LogRecordSize(const LogRecordInfo* info, uint32_t* size) {
  *size = 0;
  uint64_t total = kLogRecordHeaderSize;
  for (size_t i = 0; i < 5; ++i) {
    const uint64_t length = InfoSpans(info, i)->length;
    if (length > ~uint64_t{0} - total - 1) return StatusOverflow;
    total += length + 1;
  }
  if (total > 0xFFFFFFFFull) return StatusOverflow;
  *size = static_cast<uint32_t>(total);
  return StatusSuccess;
}

Status BuildLogRecordInto(const LogRecordInfo* info, void* block, [[maybe_unused]] uint32_t size) {
  // Packing a record laid out here can fail only on the offset-form flag (the format is 0, the
  // size at least 168, every span inside the block), so the spans get their offsets directly.
  if ((info->flags & kLogRecordOffsetForm) != 0) return StatusInvalidArgument;
  auto* out = static_cast<LogRecord*>(block);
  std::memset(out, 0, kLogRecordHeaderSize);
  out->format = kLogRecordFormat;
  out->header_size = kLogRecordInfoSize;
  out->reserved2 = info->reserved2;
  out->time = info->time;
  out->category = info->category;
  out->level = info->level;
  out->flags = info->flags;
  std::memcpy(out->plugin_identity, info->plugin_identity, sizeof(out->plugin_identity));
  out->source_number = info->source_number;
  out->process_id = info->process_id;
  out->thread_id = info->thread_id;

  char* place = static_cast<char*>(block) + kLogRecordHeaderSize;
  for (size_t i = 0; i < 5; ++i) {
    const StringSpan* from = InfoSpans(info, i);
    if (from->length != 0) std::memcpy(place, from->chars, from->length);
    place[from->length] = 0;
    StringSpan* to = SpanAt(out, kSpanOffsets[i]);
    to->length = from->length;
    to->chars =
        reinterpret_cast<const void*>(static_cast<uintptr_t>(place - static_cast<char*>(block)));
    place += from->length + 1;
  }
  out->flags |= kLogRecordOffsetForm;
  return StatusSuccess;
}

Status BuildLogRecord(const LogRecordInfo* info, LogRecord** record, uint32_t* size) {
  *record = nullptr;
  *size = 0;
  uint32_t total = 0;
  Status status = LogRecordSize(info, &total);
  if (IsFailure(status)) return status;
  auto* out = static_cast<LogRecord*>(AllocateMemory(total, kLogRecordTag));
  if (out == nullptr) return StatusOutOfMemory;
  status = BuildLogRecordInto(info, out, total);
  if (IsFailure(status)) {
    FreeMemory(out);
    return status;
  }
  *record = out;
  *size = total;
  return StatusSuccess;
}

Status PackLogRecord(LogRecord* record, uint32_t size) {
  if (size < 4) return StatusOutOfRange;
  if (record->format != kLogRecordFormat) return StatusUnsupported;
  if (size < kLogRecordHeaderSize) return StatusOutOfRange;
  if ((record->flags & kLogRecordOffsetForm) != 0) return StatusInvalidArgument;

  const uint64_t base = reinterpret_cast<uintptr_t>(record);
  uint64_t offsets[5];
  for (size_t i = 0; i < 5; ++i) {
    const StringSpan* span = SpanAt(record, kSpanOffsets[i]);
    const uint64_t p = LocationOf(*span);
    if (p < base || !SpanFits(p - base, span->length, size)) return StatusOutOfRange;
    offsets[i] = p - base;
  }
  for (size_t i = 0; i < 5; ++i)
    SpanAt(record, kSpanOffsets[i])->chars = reinterpret_cast<const void*>(offsets[i]);
  record->flags |= kLogRecordOffsetForm;
  return StatusSuccess;
}

Status UnpackLogRecord(const LogRecord* source, uint32_t source_size, LogRecord* destination,
                       uint32_t destination_size, uint32_t options) {
  if (source_size < 4) return StatusOutOfRange;
  if (source->format != kLogRecordFormat) return StatusUnsupported;
  std::memset(destination, 0, destination_size);
  if (source_size < kLogRecordHeaderSize) return StatusOutOfRange;
  if ((source->flags & kLogRecordOffsetForm) == 0) return StatusInvalidArgument;

  // The spans are read from the block they will point into, which for a whole copy is the
  // destination: every field is then taken from one copy, whatever the source does meanwhile.
  const LogRecord* spans_from;
  const char* base;
  if ((options & kUnpackHeaderOnly) != 0) {
    if (destination_size < kLogRecordHeaderSize) return StatusBufferTooSmall;
    // 8 bytes of format and reserved word, then the header as far as its size field says, but
    // never more than either block holds.
    uint64_t m = uint64_t{8} + source->header_size;
    if (m > source_size) m = source_size;
    if (m > destination_size) m = destination_size;
    std::memcpy(destination, source, m);
    destination->header_size = static_cast<uint32_t>(m - 8);
    destination->flags |= kLogRecordHeaderOnly;
    spans_from = source;
    base = reinterpret_cast<const char*>(source);
  } else {
    if (destination_size < source_size) return StatusBufferTooSmall;
    std::memcpy(destination, source, source_size);
    spans_from = destination;
    base = reinterpret_cast<const char*>(destination);
  }

  StringSpan spans[5];
  for (size_t i = 0; i < 5; ++i) {
    const StringSpan* span = SpanAt(spans_from, kSpanOffsets[i]);
    const uint64_t length = span->length;
    const uint64_t offset = LocationOf(*span) & 0xFFFFFFFFull;
    if (!SpanFits(offset, length, source_size)) return StatusOutOfRange;
    spans[i] = {length, base + offset};
  }
  for (size_t i = 0; i < 5; ++i) *SpanAt(destination, kSpanOffsets[i]) = spans[i];
  destination->flags &= ~kLogRecordOffsetForm;
  return StatusSuccess;
}

}  // namespace ry
