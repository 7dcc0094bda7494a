#include "strings/string_object.h"

#include <cstring>

#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "strings/encoding_traits.h"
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

// Creates a string of encoding E: the size checks, the body, and E's trace points.
template <typename E>
Status Create(TypeObject* type, const StringSpan* source, StringObject** out, AllocTag tag) {
  using Points = typename E::StringPoints;
  *out = nullptr;
  const uint64_t length = source->length;
  if constexpr (E::kUnitSize > 1) {
    if (length % E::kUnitSize != 0) {
      RY_TRACE_AT(Points::OddLength);
      return StatusInvalidArgument;
    }
  }
  if (length > kMaxUint64 - kStringCharsOffset) {
    RY_TRACE_AT(Points::HeaderOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  if (length > kMaxUint64 - (kStringCharsOffset + E::kUnitSize)) {
    RY_TRACE_AT(Points::SizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  Status status = CreateBody(type, source, E::kUnitSize, tag, out);
  if (IsFailure(status)) RY_TRACE_AT(Points::Failed, TraceStatus(status));
  return status;
}

}  // namespace

Status CreateStringUtf8(const StringSpan* source, StringObject** out, AllocTag tag) {
  return Create<strings_internal::Utf8>(g_string_utf8_type, source, out, tag);
}

Status CreateStringUtf16(const StringSpan* source, StringObject** out, AllocTag tag) {
  return Create<strings_internal::Utf16>(g_string_utf16_type, source, out, tag);
}

}  // namespace ry
