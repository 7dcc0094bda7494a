#include "strings/string_builder.h"

#include <cstring>

#include "runtime/objects.h"
#include "strings/encoding_traits.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxUint64 = ~uint64_t{0};
inline constexpr uint64_t kUndoubleableCapacity = uint64_t{1} << 63;

using strings_internal::Utf16;
using strings_internal::Utf8;

template <typename E>
Status Init(StringBuilder* builder, uint64_t capacity, AllocTag tag) {
  if (capacity < kMinBuilderCapacity) capacity = kMinBuilderCapacity;
  const StringSpan size{capacity, nullptr};
  Status status = E::Create(&size, &builder->buffer, tag);
  if (IsFailure(status)) {
    builder->capacity = 0;
    builder->buffer = nullptr;
    RY_TRACE_AT(E::BuilderPoints::InitFailed, TraceStatus(status));
    return status;
  }
  builder->capacity = capacity;
  // The buffer holds capacity zero bytes; the text starts empty in front of them.
  builder->buffer->text.length = 0;
  builder->tag = tag;
  return StatusSuccess;
}

// Replaces the buffer by a larger one holding the same text; traces a failure of the growth
// itself with the grow operation's points.
template <typename E>
Status Grow(StringBuilder* builder, uint64_t needed) {
  if (builder->capacity >= kUndoubleableCapacity) {
    RY_TRACE_AT(E::BuilderPoints::GrowOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t doubled = builder->capacity * 2;
  const StringSpan size{needed > doubled ? needed : doubled, nullptr};
  StringObject* grown = nullptr;
  Status status = E::Create(&size, &grown, builder->tag);
  if (IsFailure(status)) {
    RY_TRACE_AT(E::BuilderPoints::GrowFailed, TraceStatus(status));
    return status;
  }
  StringObject* old = builder->buffer;
  const uint64_t length = old->text.length;
  if (length != 0) std::memcpy(MutableChars8(grown), old->text.chars, length);
  grown->text.length = length;
  ReleaseObject(old);
  builder->capacity = size.length;
  builder->buffer = grown;
  return StatusSuccess;
}

// Makes room for added bytes behind the text, whose length goes to *length; Overflow and
// GrowFailed are the calling operation's points for a length that overflows and a failed growth.
template <typename E, typename Overflow, typename GrowFailed>
Status Extend(StringBuilder* builder, uint64_t added, uint64_t* length) {
  *length = builder->buffer->text.length;
  if (added > kMaxUint64 - *length) {
    RY_TRACE_AT(Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = *length + added;
  if (builder->capacity >= end) return StatusSuccess;
  Status status = Grow<E>(builder, end);
  if (IsFailure(status)) RY_TRACE_AT(GrowFailed, TraceStatus(status));
  return status;
}

template <typename E>
Status AppendString(StringBuilder* builder, const StringSpan* text) {
  using Points = typename E::BuilderPoints;
  const uint64_t added = text->length;
  if constexpr (E::kUnitSize > 1) {
    // Half a code unit would be left in the buffer.
    if (added % E::kUnitSize != 0) {
      RY_TRACE_AT(Points::AppendOddLength, static_cast<uint64_t>(StatusInvalidArgument));
      return StatusInvalidArgument;
    }
  }
  uint64_t length = 0;
  Status status = Extend<E, typename Points::AppendOverflow, typename Points::AppendGrowFailed>(
      builder, added, &length);
  if (IsFailure(status)) return status;
  if (added != 0) std::memcpy(MutableChars8(builder->buffer) + length, text->chars, added);
  builder->buffer->text.length = length + added;
  return StatusSuccess;
}

// Writes count copies of the low bits of value, one code unit each, at out.
void Fill(char* out, uint32_t value, uint64_t count) {
  if (count != 0) std::memset(out, static_cast<uint8_t>(value), count);
}
void Fill(char16_t* out, uint32_t value, uint64_t count) {
  const auto unit = static_cast<char16_t>(value);
  for (uint64_t i = 0; i < count; ++i) out[i] = unit;
}

template <typename E>
Status AppendRepeated(StringBuilder* builder, uint32_t value, uint64_t count) {
  using Points = typename E::BuilderPoints;
  if constexpr (E::kUnitSize > 1) {
    if (count >= kUndoubleableCapacity) {
      RY_TRACE_AT(Points::RepeatedCountOverflow, static_cast<uint64_t>(StatusOverflow));
      return StatusOverflow;
    }
  }
  const uint64_t added = count * E::kUnitSize;
  uint64_t length = 0;
  Status status = Extend<E, typename Points::RepeatedOverflow, typename Points::RepeatedGrowFailed>(
      builder, added, &length);
  if (IsFailure(status)) return status;
  // The text of a buffer starts 16 bytes into a 16-byte aligned body and its length is a whole
  // number of units, so the end is a code unit boundary.
  Fill(E::Chars(builder->buffer) + length / E::kUnitSize, value, count);
  builder->buffer->text.length = length + added;
  return StatusSuccess;
}

}  // namespace

Status InitStringBuilderUtf8(StringBuilder* builder, uint64_t capacity, AllocTag tag) {
  return Init<Utf8>(builder, capacity, tag);
}

Status InitStringBuilderUtf16(StringBuilder* builder, uint64_t capacity, AllocTag tag) {
  return Init<Utf16>(builder, capacity, tag);
}

int32_t ReleaseStringBuilderUtf8(StringBuilder* builder) {
  // The record is cleared before the buffer goes, so a second release finds nothing to drop.
  StringObject* buffer = builder->buffer;
  builder->capacity = 0;
  builder->buffer = nullptr;
  if (buffer == nullptr) return 0;
  return ReleaseObject(buffer);
}

int32_t ReleaseStringBuilderUtf16(StringBuilder* builder) {
  return ReleaseStringBuilderUtf8(builder);
}

Status GrowStringBuilderUtf8(StringBuilder* builder, uint64_t needed) {
  return Grow<Utf8>(builder, needed);
}

Status GrowStringBuilderUtf16(StringBuilder* builder, uint64_t needed) {
  return Grow<Utf16>(builder, needed);
}

Status AppendStringUtf8(StringBuilder* builder, const StringSpan* text) {
  return AppendString<Utf8>(builder, text);
}

Status AppendStringUtf16(StringBuilder* builder, const StringSpan* text) {
  return AppendString<Utf16>(builder, text);
}

Status AppendRepeatedUtf8(StringBuilder* builder, uint32_t value, uint64_t count) {
  return AppendRepeated<Utf8>(builder, value, count);
}

Status AppendRepeatedUtf16(StringBuilder* builder, uint32_t value, uint64_t count) {
  return AppendRepeated<Utf16>(builder, value, count);
}

}  // namespace ry
