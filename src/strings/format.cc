#include "strings/format.h"

#include <cstring>

#include "platform/format.h"
#include "runtime/objects.h"
#include "strings/encoding_traits.h"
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

// The writing pass into a builder that has room for the n units behind its length.
template <typename E>
[[nodiscard]] Status Write(StringBuilder* builder, const typename E::Unit* format, va_list args,
                           int n) {
  const uint64_t length = builder->buffer->text.length;
  typename E::Unit* at = E::Chars(builder->buffer) + length / E::kUnitSize;
  const uint64_t room = (builder->capacity - length) / E::kUnitSize;
  if (room > kMaxRoom) {
    at[0] = 0;
    return StatusFormatInvalidArgument;
  }
  const int r = FormatPass<typename E::Unit>(E::Formatter, at, room, format, args);
  if (r != n) {
    // The passes disagree: whatever the writing pass left behind the text goes, so that every
    // byte behind the text is 0 again, as the appends rely on.
    std::memset(at, 0, (room + 1) * E::kUnitSize);
    return StatusFormatInsufficientBuffer;
  }
  // An output that fills the room has no terminator from the formatter; the unit at the
  // capacity is the buffer's own terminator and is still 0.
  at[room] = 0;
  builder->buffer->text.length = length + static_cast<uint64_t>(n) * E::kUnitSize;
  return StatusSuccess;
}

// The format and the arguments may lie in the builder's own buffer, which a growth releases.
// When the append grows the builder, one reference keeps the old buffer until the writing pass,
// which reads them again, is done.
template <typename E>
Status AppendFormat(StringBuilder* builder, const typename E::Unit* format, va_list args) {
  using Points = typename E::FormatPoints;
  const int n = FormatPass<typename E::Unit>(E::Formatter, nullptr, 0, format, args);
  if (n < 0) {
    RY_TRACE_AT(Points::MeasureFailed);
    return StatusInvalidArgument;
  }
  if (n == 0) return StatusSuccess;
  const uint64_t length = builder->buffer->text.length;
  const uint64_t added = static_cast<uint64_t>(n) * E::kUnitSize;
  if (added > kMaxUint64 - length) {
    RY_TRACE_AT(Points::Overflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const uint64_t end = length + added;
  StringObject* kept = nullptr;
  if (builder->capacity < end) {
    kept = builder->buffer;
    RetainObject(kept);
    Status status = E::GrowBuilder(builder, end);
    if (IsFailure(status)) {
      ReleaseObject(kept);
      RY_TRACE_AT(Points::GrowFailed, TraceStatus(status));
      return status;
    }
  }
  const Status status = Write<E>(builder, format, args, n);
  if (kept != nullptr) ReleaseObject(kept);
  if (IsFailure(status)) RY_TRACE_AT(Points::WriteFailed, static_cast<uint64_t>(status));
  return status;
}

}  // namespace

Status AppendFormatUtf8(StringBuilder* builder, const char* format, va_list args) {
  return AppendFormat<strings_internal::Utf8>(builder, format, args);
}

Status AppendFormatUtf16(StringBuilder* builder, const char16_t* format, va_list args) {
  return AppendFormat<strings_internal::Utf16>(builder, format, args);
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
