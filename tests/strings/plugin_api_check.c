/* Compiled as C11: the string declarations plugins see are plain C. */
#include "ry_strings.h"

/* A plugin reads a string object's text without calling the host. */
uint64_t ry_check_string_length(const RyStringObject* s);
uint64_t ry_check_string_length(const RyStringObject* s) {
  return s->text.length;
}

_Static_assert(sizeof(RyStringBuilder) == 32, "RyStringBuilder is 32 bytes");
