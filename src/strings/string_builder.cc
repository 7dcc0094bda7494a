#include "strings/string_builder.h"

#include <cstring>

#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxUint64 = ~uint64_t{0};
inline constexpr uint64_t kUndoubleableCapacity = uint64_t{1} << 63;

// The operations both kinds share, differing only in how the buffer is created.
using CreateString = Status (*)(const StringSpan*, StringObject**, AllocTag);

Status InitBuilder(StringBuilder* builder, uint64_t capacity, AllocTag tag, CreateString create) {
  if (capacity < kMinBuilderCapacity) capacity = kMinBuilderCapacity;
  const StringSpan size{capacity, nullptr};
  Status status = create(&size, &builder->buffer, tag);
  if (IsFailure(status)) {
    builder->capacity = 0;
    builder->buffer = nullptr;
    return status;
  }
  builder->capacity = capacity;
  // The buffer holds capacity zero bytes; the text starts empty in front of them.
  builder->buffer->text.length = 0;
  builder->tag = tag;
  return StatusSuccess;
}

// Growth without tracing; the caller traces with its own numbers. *overflow tells the doubling
// check apart from a failed creation.
Status GrowBuilder(StringBuilder* builder, uint64_t needed, CreateString create, bool* overflow) {
  *overflow = false;
  if (builder->capacity >= kUndoubleableCapacity) {
    *overflow = true;
    return StatusOverflow;
  }
  const uint64_t doubled = builder->capacity * 2;
  const StringSpan size{needed > doubled ? needed : doubled, nullptr};
  StringObject* grown = nullptr;
  Status status = create(&size, &grown, builder->tag);
  if (IsFailure(status)) return status;
  StringObject* old = builder->buffer;
  const uint64_t length = old->text.length;
  if (length != 0) std::memcpy(MutableChars8(grown), old->text.chars, length);
  grown->text.length = length;
  ReleaseObject(old);
  builder->capacity = size.length;
  builder->buffer = grown;
  return StatusSuccess;
}

// Makes room for end bytes of text; traces a failure of the growth itself with the grow
// operation's numbers.
Status GrowUtf8(StringBuilder* builder, uint64_t needed) {
  bool overflow = false;
  Status status = GrowBuilder(builder, needed, &CreateStringUtf8, &overflow);
  if (overflow)
    RY_TRACE(StringBuilderGrowUtf8Overflow, static_cast<uint64_t>(status));
  else if (IsFailure(status))
    RY_TRACE(StringBuilderGrowUtf8Failed, TraceStatus(status));
  return status;
}

Status GrowUtf16(StringBuilder* builder, uint64_t needed) {
  bool overflow = false;
  Status status = GrowBuilder(builder, needed, &CreateStringUtf16, &overflow);
  if (overflow)
    RY_TRACE(StringBuilderGrowUtf16Overflow, static_cast<uint64_t>(status));
  else if (IsFailure(status))
    RY_TRACE(StringBuilderGrowUtf16Failed, TraceStatus(status));
  return status;
}

}  // namespace

Status InitStringBuilderUtf8(StringBuilder* builder, uint64_t capacity, AllocTag tag) {
  Status status = InitBuilder(builder, capacity, tag, &CreateStringUtf8);
  if (IsFailure(status)) RY_TRACE(StringBuilderInitUtf8Failed, TraceStatus(status));
  return status;
}

Status InitStringBuilderUtf16(StringBuilder* builder, uint64_t capacity, AllocTag tag) {
  Status status = InitBuilder(builder, capacity, tag, &CreateStringUtf16);
  if (IsFailure(status)) RY_TRACE(StringBuilderInitUtf16Failed, TraceStatus(status));
  return status;
}

int32_t ReleaseStringBuilderUtf8(StringBuilder* builder) {
  builder->capacity = 0;
  if (builder->buffer == nullptr) return 0;
  return ReleaseObject(builder->buffer);
}

Status GrowStringBuilderUtf8(StringBuilder* builder, uint64_t needed) {
  return GrowUtf8(builder, needed);
}

Status GrowStringBuilderUtf16(StringBuilder* builder, uint64_t needed) {
  return GrowUtf16(builder, needed);
}

Status AppendStringUtf8(StringBuilder* builder, const StringSpan* text) {
  const uint64_t length = builder->buffer->text.length;
  const uint64_t added = text->length;
  if (added > kMaxUint64 - length) {
    RY_TRACE(StringAppendUtf8Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  if (builder->capacity < end) {
    Status status = GrowUtf8(builder, end);
    if (IsFailure(status)) {
      RY_TRACE(StringAppendUtf8GrowFailed, TraceStatus(status));
      return status;
    }
  }
  if (added != 0) std::memcpy(MutableChars8(builder->buffer) + length, text->chars, added);
  builder->buffer->text.length = end;
  return StatusSuccess;
}

Status AppendStringUtf16(StringBuilder* builder, const StringSpan* text) {
  const uint64_t length = builder->buffer->text.length;
  const uint64_t added = text->length;
  if ((added & 1) != 0) {
    RY_TRACE(StringAppendUtf16OddLength, static_cast<uint64_t>(StatusInvalidArgument));
    return StatusInvalidArgument;
  }
  if (added > kMaxUint64 - length) {
    RY_TRACE(StringAppendUtf16Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  if (builder->capacity < end) {
    Status status = GrowUtf16(builder, end);
    if (IsFailure(status)) {
      RY_TRACE(StringAppendUtf16GrowFailed, TraceStatus(status));
      return status;
    }
  }
  if (added != 0) std::memcpy(MutableChars8(builder->buffer) + length, text->chars, added);
  builder->buffer->text.length = end;
  return StatusSuccess;
}

Status AppendRepeatedUtf8(StringBuilder* builder, uint32_t value, uint64_t count) {
  const uint64_t length = builder->buffer->text.length;
  if (count > kMaxUint64 - length) {
    RY_TRACE(StringAppendRepeatedUtf8Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + count;
  if (builder->capacity < end) {
    Status status = GrowUtf8(builder, end);
    if (IsFailure(status)) {
      RY_TRACE(StringAppendRepeatedUtf8GrowFailed, TraceStatus(status));
      return status;
    }
  }
  if (count != 0)
    std::memset(MutableChars8(builder->buffer) + length, static_cast<uint8_t>(value), count);
  builder->buffer->text.length = end;
  return StatusSuccess;
}

Status AppendRepeatedUtf16(StringBuilder* builder, uint32_t value, uint64_t count) {
  if (count >= kUndoubleableCapacity) {
    RY_TRACE(StringAppendRepeatedUtf16CountOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t length = builder->buffer->text.length;
  const uint64_t added = count * 2;
  if (added > kMaxUint64 - length) {
    RY_TRACE(StringAppendRepeatedUtf16Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  if (builder->capacity < end) {
    Status status = GrowUtf16(builder, end);
    if (IsFailure(status)) {
      RY_TRACE(StringAppendRepeatedUtf16GrowFailed, TraceStatus(status));
      return status;
    }
  }
  // The text of a UTF-16 buffer starts 16 bytes into a 16-byte aligned body and its length is
  // even, so the end is a code unit boundary.
  char16_t* out = MutableChars16(builder->buffer) + length / 2;
  const auto unit = static_cast<char16_t>(value);
  for (uint64_t i = 0; i < count; ++i) out[i] = unit;
  builder->buffer->text.length = end;
  return StatusSuccess;
}

}  // namespace ry
