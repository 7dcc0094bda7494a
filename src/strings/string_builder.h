// String builders: text of one kind (UTF-8 or UTF-16) accumulated in a buffer that is itself a
// string object, so the text built so far is always a valid, terminated string.
//
// The builder record belongs to the caller; the builder owns one strong reference on its buffer.
// Capacities and lengths are in bytes for both kinds (a UTF-16 capacity is even). Every byte
// behind the text up to the capacity plus the terminator is zero, so appends never write a
// terminator. A failed operation leaves length, capacity and buffer as they were.
//
// Finishing: the text is builder->buffer. Either take over the builder's reference (and never
// release the builder), or RetainObject the buffer and release the builder. A buffer retained by
// someone else keeps the text it had when a growth replaced it.
//
// One thread at a time per builder; no locks. Appends on a builder that is not initialised are
// not allowed, and the text appended must not lie inside the builder's own buffer.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "plugin-api/ry_strings.h"
#include "runtime/alloc_tag.h"
#include "strings/string_object.h"

namespace ry {

using StringBuilder = RyStringBuilder;

// The smallest capacity a builder gets.
inline constexpr uint64_t kMinBuilderCapacity = 10;

// Starts builder with an empty buffer of max(capacity, 10) bytes created under tag. On failure
// (StatusOverflow, StatusOutOfMemory; for UTF-16 also StatusInvalidArgument for an odd
// capacity) the capacity is 0, the buffer null and the tag field untouched: releasing such a
// builder does nothing.
[[nodiscard]] Status InitStringBuilderUtf8(StringBuilder* builder, uint64_t capacity, AllocTag tag);
[[nodiscard]] Status InitStringBuilderUtf16(StringBuilder* builder, uint64_t capacity,
                                            AllocTag tag);

// Sets the capacity to 0 and the buffer to null, and drops the builder's reference on the
// buffer it held: returns what ReleaseObject returned for it, or 0 when there was no buffer, so
// a second release does nothing. The builder must be initialised again before any other use.
// Both kinds release alike.
int32_t ReleaseStringBuilderUtf8(StringBuilder* builder);
int32_t ReleaseStringBuilderUtf16(StringBuilder* builder);

// Replaces the buffer by one of max(needed, 2 * capacity) bytes holding the same text, under the
// builder's tag, and releases the old one. StatusOverflow when the capacity is 2^63 or more;
// the creation's status when the new buffer cannot be made (the builder is then unchanged).
// For UTF-16 the new capacity must come out even (StatusInvalidArgument otherwise).
[[nodiscard]] Status GrowStringBuilderUtf8(StringBuilder* builder, uint64_t needed);
[[nodiscard]] Status GrowStringBuilderUtf16(StringBuilder* builder, uint64_t needed);

// Appends text's bytes, growing first when they do not fit. StatusOverflow when the new length
// overflows; the growth's status when it fails. For UTF-16 text->length must be even: an odd
// length would leave half a code unit in the buffer, so it fails with StatusInvalidArgument and
// appends nothing.
[[nodiscard]] Status AppendStringUtf8(StringBuilder* builder, const StringSpan* text);
[[nodiscard]] Status AppendStringUtf16(StringBuilder* builder, const StringSpan* text);

// Appends count copies of the low 8 bits of value (count bytes).
[[nodiscard]] Status AppendRepeatedUtf8(StringBuilder* builder, uint32_t value, uint64_t count);
// Appends count copies of the low 16 bits of value (2 * count bytes); StatusOverflow for a
// count of 2^63 or more.
[[nodiscard]] Status AppendRepeatedUtf16(StringBuilder* builder, uint32_t value, uint64_t count);

}  // namespace ry
