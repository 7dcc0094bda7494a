// String objects: reference-counted runtime objects of type "StringUTF8" or "StringUTF16" whose
// body is a span of their own text followed by the characters and a terminator of the code
// unit's size (plugin-api/ry_strings.h).
//
// Creation copies the source once and validates nothing: any bytes, zero units included. The
// caller owns the one strong reference of a new object and drops it with ReleaseObject. Any
// thread may create strings once the runtime has registered the string types; a created string
// is immutable (a builder's own buffer aside) and may be read by any thread holding a reference.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "plugin-api/ry_strings.h"
#include "runtime/alloc_tag.h"

namespace ry {

using StringObject = RyStringObject;

inline constexpr uint64_t kStringCharsOffset = RY_STRING_CHARS_OFFSET;

// A string object read as the span it begins with.
inline const StringSpan* SpanOf(const StringObject* string) {
  return &string->text;
}

// The characters of a string, writable: only for the owner of a buffer that is being built.
inline char* MutableChars8(StringObject* string) {
  return static_cast<char*>(const_cast<void*>(string->text.chars));
}
inline char16_t* MutableChars16(StringObject* string) {
  return static_cast<char16_t*>(const_cast<void*>(string->text.chars));
}

// Creates a "StringUTF8" object holding a copy of source's bytes, under tag. A null source
// pointer gives source->length zero bytes. On success *out receives the object (0 returned);
// on failure *out is null and the result is StatusOverflow (length of 2^64 - 17 or more) or the
// status of CreateObject (StatusOutOfMemory). Nothing survives a failure.
[[nodiscard]] Status CreateStringUtf8(const StringSpan* source, StringObject** out, AllocTag tag);

// The same for a "StringUTF16" object; source->length must be even (StatusInvalidArgument
// otherwise) and the terminator is a 16-bit 0.
[[nodiscard]] Status CreateStringUtf16(const StringSpan* source, StringObject** out, AllocTag tag);

}  // namespace ry
