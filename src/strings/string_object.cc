#include "strings/string_object.h"

#include <cstring>

#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxUint64 = ~uint64_t{0};

// Creates the body of terminator_size extra bytes behind source->length characters and fills
// it. The size checks have been made by the caller.
Status CreateBody(TypeObject* type, const StringSpan* source, uint64_t terminator_size,
                  AllocTag tag, StringObject** out) {
  const uint64_t length = source->length;
  void* body = nullptr;
  Status status = CreateObject(type, length + kStringCharsOffset + terminator_size, tag, &body, 0);
  if (IsFailure(status)) return status;
  auto* string = static_cast<StringObject*>(body);
  char* chars = static_cast<char*>(body) + kStringCharsOffset;
  string->text.length = length;
  string->text.chars = chars;
  // The block comes zeroed, terminator included; only the copy is needed.
  if (source->chars != nullptr && length != 0) std::memcpy(chars, source->chars, length);
  *out = string;
  return StatusSuccess;
}

}  // namespace

Status CreateStringUtf8(const StringSpan* source, StringObject** out, AllocTag tag) {
  *out = nullptr;
  const uint64_t length = source->length;
  if (length > kMaxUint64 - kStringCharsOffset) {
    RY_TRACE(StringCreateUtf8HeaderOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  if (length > kMaxUint64 - (kStringCharsOffset + 1)) {
    RY_TRACE(StringCreateUtf8SizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  Status status = CreateBody(g_string_utf8_type, source, 1, tag, out);
  if (IsFailure(status)) RY_TRACE(StringCreateUtf8Failed, TraceStatus(status));
  return status;
}

Status CreateStringUtf16(const StringSpan* source, StringObject** out, AllocTag tag) {
  *out = nullptr;
  const uint64_t length = source->length;
  if ((length & 1) != 0) {
    RY_TRACE(StringCreateUtf16OddLength);
    return StatusInvalidArgument;
  }
  if (length > kMaxUint64 - kStringCharsOffset) {
    RY_TRACE(StringCreateUtf16HeaderOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  if (length > kMaxUint64 - (kStringCharsOffset + 2)) {
    RY_TRACE(StringCreateUtf16SizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  Status status = CreateBody(g_string_utf16_type, source, 2, tag, out);
  if (IsFailure(status)) RY_TRACE(StringCreateUtf16Failed, TraceStatus(status));
  return status;
}

}  // namespace ry
