#include "strings/format.h"

#include <cstring>

#include "platform/format.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxUint64 = ~uint64_t{0};
// The most characters a writing pass may be given room for.
inline constexpr uint64_t kMaxRoom = 0x7ffffffe;

// One pass of the platform formatter over its own copy of args, so that both passes read the
// same arguments from their start. A null out with room 0 is the measuring pass.
template <typename Char>
int FormatPass(int (*formatter)(Char*, size_t, const Char*, va_list), Char* out, size_t room,
               const Char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int result = formatter(out, room, format, copy);
  va_end(copy);
  return result;
}

// The writing pass into a UTF-8 builder that has room for the n bytes behind its length.
[[nodiscard]] Status WriteUtf8(StringBuilder* builder, const char* format, va_list args, int n) {
  const uint64_t length = builder->buffer->text.length;
  const uint64_t capacity = builder->capacity;
  char* chars = MutableChars8(builder->buffer);
  const uint64_t room = capacity - length;
  if (room > kMaxRoom) {
    chars[length] = 0;
    return StatusFormatInvalidArgument;
  }
  const int r = FormatPass<char>(platform::_vsnprintf, chars + length, room, format, args);
  if (r != n) {
    // The passes disagree: whatever the writing pass left behind the text goes, so that every
    // byte behind the text is 0 again, as the appends rely on.
    std::memset(chars + length, 0, room + 1);
    return StatusFormatInsufficientBuffer;
  }
  // An output that fills the room has no terminator from the formatter; the byte at the
  // capacity is the buffer's own terminator and is still 0.
  chars[capacity] = 0;
  builder->buffer->text.length = length + static_cast<uint64_t>(n);
  return StatusSuccess;
}

// The same for a UTF-16 builder, in code units.
[[nodiscard]] Status WriteUtf16(StringBuilder* builder, const char16_t* format, va_list args,
                                int n) {
  const uint64_t length = builder->buffer->text.length;
  char16_t* at = MutableChars16(builder->buffer) + length / 2;
  const uint64_t room = (builder->capacity - length) / 2;
  if (room > kMaxRoom) {
    at[0] = 0;
    return StatusFormatInvalidArgument;
  }
  const int r = FormatPass<char16_t>(platform::_vsnwprintf, at, room, format, args);
  if (r != n) {
    std::memset(at, 0, (room + 1) * 2);
    return StatusFormatInsufficientBuffer;
  }
  at[room] = 0;
  builder->buffer->text.length = length + static_cast<uint64_t>(n) * 2;
  return StatusSuccess;
}

}  // namespace

// The format and the arguments may lie in the builder's own buffer, which a growth releases.
// When the append grows the builder, one reference keeps the old buffer until the writing pass,
// which reads them again, is done.

Status AppendFormatUtf8(StringBuilder* builder, const char* format, va_list args) {
  const int n = FormatPass<char>(platform::_vsnprintf, nullptr, 0, format, args);
  if (n < 0) {
    RY_TRACE(EncodingFormatUtf8MeasureFailed);
    return StatusInvalidArgument;
  }
  if (n == 0) return StatusSuccess;
  const uint64_t length = builder->buffer->text.length;
  const auto added = static_cast<uint64_t>(n);
  if (added > kMaxUint64 - length) {
    RY_TRACE(EncodingFormatUtf8Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  StringObject* kept = nullptr;
  if (builder->capacity < end) {
    kept = builder->buffer;
    RetainObject(kept);
    Status status = GrowStringBuilderUtf8(builder, end);
    if (IsFailure(status)) {
      ReleaseObject(kept);
      RY_TRACE(EncodingFormatUtf8GrowFailed, TraceStatus(status));
      return status;
    }
  }
  const Status status = WriteUtf8(builder, format, args, n);
  if (kept != nullptr) ReleaseObject(kept);
  if (IsFailure(status)) RY_TRACE(EncodingFormatUtf8WriteFailed, static_cast<uint64_t>(status));
  return status;
}

Status AppendFormatUtf16(StringBuilder* builder, const char16_t* format, va_list args) {
  const int n = FormatPass<char16_t>(platform::_vsnwprintf, nullptr, 0, format, args);
  if (n < 0) {
    RY_TRACE(EncodingFormatUtf16MeasureFailed);
    return StatusInvalidArgument;
  }
  if (n == 0) return StatusSuccess;
  const uint64_t length = builder->buffer->text.length;
  const uint64_t added = static_cast<uint64_t>(n) * 2;
  if (added > kMaxUint64 - length) {
    RY_TRACE(EncodingFormatUtf16Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  StringObject* kept = nullptr;
  if (builder->capacity < end) {
    kept = builder->buffer;
    RetainObject(kept);
    Status status = GrowStringBuilderUtf16(builder, end);
    if (IsFailure(status)) {
      ReleaseObject(kept);
      RY_TRACE(EncodingFormatUtf16GrowFailed, TraceStatus(status));
      return status;
    }
  }
  const Status status = WriteUtf16(builder, format, args, n);
  if (kept != nullptr) ReleaseObject(kept);
  if (IsFailure(status)) RY_TRACE(EncodingFormatUtf16WriteFailed, static_cast<uint64_t>(status));
  return status;
}

Status AppendFormattedUtf8(StringBuilder* builder, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = AppendFormatUtf8(builder, format, args);
  va_end(args);
  return status;
}

Status AppendFormattedUtf16(StringBuilder* builder, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = AppendFormatUtf16(builder, format, args);
  va_end(args);
  return status;
}

}  // namespace ry
