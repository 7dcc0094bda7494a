/* String objects and string builders as plugins see them.
 *
 * A string object is a reference-counted object of type "StringUTF8" (8-bit code units) or
 * "StringUTF16" (16-bit code units). Its body begins with a span of its own text, so a string
 * object can be passed wherever a span is expected; the characters follow the span inside the
 * body, then a terminating 0 of the code unit's size. Lengths are in bytes for both kinds, and
 * the length, not the terminator, delimits the text (zero units inside it are ordinary
 * characters). A string object's text never changes, except the buffer of a builder that is
 * still being built.
 *
 * A string builder is a record the caller owns (on its stack or in its own memory) that
 * accumulates text of one kind in a buffer that is itself a string object.
 *
 * A replacement rule is one row of the table the replacement and sanitizing operations take: a
 * pattern, its replacement (both in the encoding of the operation) and whether the pattern is
 * compared ignoring case. */
#ifndef RY_STRINGS_H_
#define RY_STRINGS_H_

#include <stddef.h>
#include <stdint.h>

#include "ry_alloc.h"
#include "ry_assert.h"
#include "ry_string_span.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The body of a string object. text.chars points at offset RY_STRING_CHARS_OFFSET of this same
 * body, where text.length bytes of characters and the terminator are stored. Read-only for
 * plugins. */
typedef struct RyStringObject {
  RyStringSpan text;
} RyStringObject;

#define RY_STRING_CHARS_OFFSET 16

/* A string builder. capacity is how many bytes of text buffer can hold, terminator not counted
 * (even for UTF-16). buffer is a string object of the builder's kind on which the builder owns
 * one strong reference; its text.length is the text built so far, and every byte behind the
 * text up to capacity plus the terminator is 0. tag is the allocation tag of the buffer and of
 * every larger buffer that replaces it. The reserved fields are neither read nor written by
 * the builder operations. A release sets capacity to 0 and buffer to null, so releasing a
 * released builder does nothing. */
typedef struct RyStringBuilder {
  uint64_t capacity;
  RyStringObject* buffer;
  uint64_t reserved0;
  RyAllocTag tag;
  uint32_t reserved1;
} RyStringBuilder;

/* One replacement rule. ignore_case 0 compares the pattern exactly (byte for byte), any other
 * value ignores case; a rule whose pattern is empty never matches. The operations only read the
 * rule and the texts it points at, for the length of the call. */
typedef struct RyReplacementRule {
  uint32_t ignore_case;
  uint32_t reserved;
  RyStringSpan pattern;
  RyStringSpan replacement;
} RyReplacementRule;

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(void*) == 8, "the plugin interface is 64-bit");
RY_STATIC_ASSERT(sizeof(RyStringObject) == RY_STRING_CHARS_OFFSET, "string body before chars");
RY_STATIC_ASSERT(offsetof(RyStringObject, text) == 0, "the span begins the body");
RY_STATIC_ASSERT(sizeof(RyStringBuilder) == 32, "RyStringBuilder is 32 bytes");
RY_STATIC_ASSERT(offsetof(RyStringBuilder, capacity) == 0, "capacity at 0");
RY_STATIC_ASSERT(offsetof(RyStringBuilder, buffer) == 8, "buffer at 8");
RY_STATIC_ASSERT(offsetof(RyStringBuilder, reserved0) == 16, "reserved0 at 16");
RY_STATIC_ASSERT(offsetof(RyStringBuilder, tag) == 24, "tag at 24");
RY_STATIC_ASSERT(offsetof(RyStringBuilder, reserved1) == 28, "reserved1 at 28");

RY_STATIC_ASSERT(sizeof(RyReplacementRule) == 40, "RyReplacementRule is 40 bytes");
RY_STATIC_ASSERT(offsetof(RyReplacementRule, ignore_case) == 0, "case flag at 0");
RY_STATIC_ASSERT(offsetof(RyReplacementRule, reserved) == 4, "reserved at 4");
RY_STATIC_ASSERT(offsetof(RyReplacementRule, pattern) == 8, "pattern at 8");
RY_STATIC_ASSERT(offsetof(RyReplacementRule, replacement) == 24, "replacement at 24");

#endif /* RY_STRINGS_H_ */
