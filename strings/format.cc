/*
 * Appends printf-style output to a string builder in two passes: the first measures, the buffer
 * grows if needed, and the second writes directly behind the text. The text's length is raised
 * only when both passes agree, so a failure leaves the text as it was. Builder lengths are in
 * bytes, while the formatter counts characters, so the UTF-16 path converts between them.
 */
#include "strings/format.h"

#include <cstring>

#include "platform/format.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxUint64 = ~uint64_t{0};
// The most characters a writing pass may be given room for.
inline constexpr uint64_t kMaxRoom = 0x7ffffffe;

// Returns the output's length without a terminator, or a negative value on failure. It works on a
// copy because a va_list cannot be walked twice and the writing pass needs the same arguments.
int Measure8(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = platform::_vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n;
}

// Gives the count written, or a negative value when the output needs more than room. An output of
// exactly room characters still succeeds, but without a terminator.
int Write8(char* out, size_t room, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int r = platform::_vsnprintf(out, room, format, copy);
  va_end(copy);
  return r;
}

// The result counts 16-bit units, not bytes.
int Measure16(const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = platform::_vsnwprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n;
}

int Write16(char16_t* out, size_t room, const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int r = platform::_vsnwprintf(out, room, format, copy);
  va_end(copy);
  return r;
}

}  // namespace

Status AppendFormatUtf8(StringBuilder* builder, const char* format, va_list args) {
  const int n = Measure8(format, args);
  if (n < 0) {
    RY_TRACE(EncodingFormatUtf8MeasureFailed);
    return StatusInvalidArgument;
  }
  // Empty output succeeds without growing or touching the buffer.
  if (n == 0) return StatusSuccess;
  const uint64_t length = builder->buffer->text.length;
  const auto added = static_cast<uint64_t>(n);
  // Compared by subtraction, because length + added could itself wrap around.
  if (added > kMaxUint64 - length) {
    RY_TRACE(EncodingFormatUtf8Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  // The capacity leaves out the terminator, so end may equal it. With capacity 10, length 8 and 5
  // bytes to add, end is 13 and the buffer grows to max(13, 20) = 20.
  if (builder->capacity < end) {
    Status status = GrowStringBuilderUtf8(builder, end);
    if (IsFailure(status)) {
      RY_TRACE(EncodingFormatUtf8GrowFailed, TraceStatus(status));
      return status;
    }
  }
  // Capacity and characters are read after the growth, which may have replaced the buffer and
  // released the old one.
  const uint64_t capacity = builder->capacity;
  char* chars = MutableChars8(builder->buffer);
  const uint64_t room = capacity - length;
  Status status = StatusSuccess;
  // The limit applies to all the free space, not to n, so even a short output is refused when more
  // than 0x7ffffffe bytes are free.
  if (room > kMaxRoom) {
    chars[length] = 0;
    status = StatusFormatInvalidArgument;
  } else {
    const int r = Write8(chars + length, room, format, args);
    if (r == n) {
      // An output that fills the room has no terminator from the formatter; the byte at the
      // capacity is the buffer's own terminator and is still 0.
      chars[capacity] = 0;
      builder->buffer->text.length = end;
      return StatusSuccess;
    }
    // The passes disagree: whatever the writing pass left behind the text goes, so that every
    // byte behind the text is 0 again, as the appends rely on.
    std::memset(chars + length, 0, room + 1);
    status = StatusFormatInsufficientBuffer;
  }
  RY_TRACE(EncodingFormatUtf8WriteFailed, static_cast<uint64_t>(status));
  return status;
}

Status AppendFormatUtf16(StringBuilder* builder, const char16_t* format, va_list args) {
  const int n = Measure16(format, args);
  if (n < 0) {
    RY_TRACE(EncodingFormatUtf16MeasureFailed);
    return StatusInvalidArgument;
  }
  if (n == 0) return StatusSuccess;
  const uint64_t length = builder->buffer->text.length;
  // Widened before doubling, so the product of an int and 2 cannot overflow.
  const uint64_t added = static_cast<uint64_t>(n) * 2;
  if (added > kMaxUint64 - length) {
    RY_TRACE(EncodingFormatUtf16Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  if (builder->capacity < end) {
    Status status = GrowStringBuilderUtf16(builder, end);
    if (IsFailure(status)) {
      RY_TRACE(EncodingFormatUtf16GrowFailed, TraceStatus(status));
      return status;
    }
  }
  // Byte counts are halved into 16-bit units, which relies on length and capacity being even. With
  // length 8 and capacity 20, writing starts at unit 4 with room for 6.
  char16_t* at = MutableChars16(builder->buffer) + length / 2;
  const uint64_t room = (builder->capacity - length) / 2;
  Status status = StatusSuccess;
  if (room > kMaxRoom) {
    at[0] = 0;
    status = StatusFormatInvalidArgument;
  } else {
    const int r = Write16(at, room, format, args);
    if (r == n) {
      // This is the terminator at the capacity, which the formatter leaves unwritten or may not
      // reach; at[6] is byte 20 in the example above.
      at[room] = 0;
      builder->buffer->text.length = end;
      return StatusSuccess;
    }
    // Clears the free space and the 2-byte terminator: (6 + 1) * 2 = 14 bytes, from byte 8 to byte
    // 21.
    std::memset(at, 0, (room + 1) * 2);
    status = StatusFormatInsufficientBuffer;
  }
  RY_TRACE(EncodingFormatUtf16WriteFailed, static_cast<uint64_t>(status));
  return status;
}

Status AppendFormattedUtf8(StringBuilder* builder, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The callee works on copies of args, so starting and ending the list stays here.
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
