/* The plugin headers compile as strict C11 and describe the same layouts the host uses. */
#include <stddef.h>

#include "plugin-api/ry_alloc.h"
#include "plugin-api/ry_string_span.h"
#include "plugin-api/ry_types.h"

_Static_assert(RY_ALLOC_TAG('S', 'A', '0', '1') == 0x31304153u, "SA01");
_Static_assert(offsetof(RyTypeObject, descriptor.prefix_size) == 64, "prefix size at 64");
_Static_assert(offsetof(RyTypeObject, name.chars) == 8, "name characters pointer at 8");

/* A plugin's descriptor, written as a plugin would. */
static int64_t Construct(void* body, uint64_t argument) {
  (void)body;
  return (int64_t)(argument & 0);
}

const RyTypeDescriptor ry_c11_check_descriptor = {
    sizeof(RyTypeDescriptor), 0, Construct, NULL, 96, 0};
