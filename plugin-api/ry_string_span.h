/* A span of text: a length in bytes and a pointer to the characters. The encoding (UTF-8 or
 * UTF-16) is fixed by the operation that takes the span; the characters need not end with a 0
 * unless that operation says so. Operations take a span by address; string objects and Type
 * objects begin with one, so they can be passed wherever a span is expected. */
#ifndef RY_STRING_SPAN_H_
#define RY_STRING_SPAN_H_

#include <stddef.h>
#include <stdint.h>

#include "ry_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RyStringSpan {
  uint64_t length;   /* bytes, for both encodings */
  const void* chars; /* not owned by the span */
} RyStringSpan;

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(RyStringSpan) == 16, "RyStringSpan is 16 bytes");
RY_STATIC_ASSERT(offsetof(RyStringSpan, length) == 0, "length at offset 0");
RY_STATIC_ASSERT(offsetof(RyStringSpan, chars) == 8, "chars at offset 8");

#endif /* RY_STRING_SPAN_H_ */
