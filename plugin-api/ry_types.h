/* Types of the object runtime as plugins see them: the descriptor a registering caller passes,
 * and the body of a Type object (what registering a type and asking an object for its type
 * return). */
#ifndef RY_TYPES_H_
#define RY_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#include "ry_assert.h"
#include "ry_string_span.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called on a new object's body (zeroed) with the construct argument given to object creation.
 * A failure status (negative) makes the creation fail: the object is freed without a destroy
 * call. */
typedef int64_t (*RyConstructCallback)(void* body, uint64_t argument);

/* Called on the body when the object's last strong reference goes. The memory stays valid until
 * the last weak reference goes too. */
typedef void (*RyDestroyCallback)(void* body);

/* What a caller passes to register a type. Only the first min(size, 32) bytes are read, whole
 * fields only: a field that the size does not cover entirely counts as 0. */
typedef struct RyTypeDescriptor {
  uint32_t size;                 /* bytes of this descriptor the caller filled in */
  uint32_t reserved0;            /* 0 */
  RyConstructCallback construct; /* or null */
  RyDestroyCallback destroy;     /* or null */
  uint32_t prefix_size;          /* bytes every object gets in front of its header; 0 for none */
  uint32_t reserved1;            /* 0 */
} RyTypeDescriptor;

/* The body of a Type object. Read-only for plugins. The name's characters follow the fixed part
 * (at RY_TYPE_NAME_OFFSET), with a 16-bit 0 after them; the first 16 bytes are a span of the
 * name, so a Type object can be passed wherever a span of UTF-16 text is expected. */
typedef struct RyTypeObject {
  RyStringSpan name;           /* length in bytes; chars point to the characters at offset 80 */
  uint8_t index;               /* the type's slot in the type table */
  uint8_t reserved0[7];        /* 0 */
  int64_t live_instances;      /* objects of the type created and not yet freed */
  int64_t peak_instances;      /* highest value live_instances has reached */
  RyTypeDescriptor descriptor; /* the part of the descriptor that was taken, the rest 0; the
                                  prefix size rounded up to a multiple of 16 */
  uint8_t reserved1[8];        /* 0 */
} RyTypeObject;

#define RY_TYPE_NAME_OFFSET 80

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(void*) == 8, "the plugin interface is 64-bit");
RY_STATIC_ASSERT(sizeof(RyTypeDescriptor) == 32, "RyTypeDescriptor is 32 bytes");
RY_STATIC_ASSERT(offsetof(RyTypeDescriptor, size) == 0, "size at 0");
RY_STATIC_ASSERT(offsetof(RyTypeDescriptor, reserved0) == 4, "reserved0 at 4");
RY_STATIC_ASSERT(offsetof(RyTypeDescriptor, construct) == 8, "construct at 8");
RY_STATIC_ASSERT(offsetof(RyTypeDescriptor, destroy) == 16, "destroy at 16");
RY_STATIC_ASSERT(offsetof(RyTypeDescriptor, prefix_size) == 24, "prefix_size at 24");
RY_STATIC_ASSERT(offsetof(RyTypeDescriptor, reserved1) == 28, "reserved1 at 28");
RY_STATIC_ASSERT(sizeof(RyTypeObject) == RY_TYPE_NAME_OFFSET, "fixed part of a Type object");
RY_STATIC_ASSERT(offsetof(RyTypeObject, name) == 0, "name span at 0");
RY_STATIC_ASSERT(offsetof(RyTypeObject, index) == 16, "index at 16");
RY_STATIC_ASSERT(offsetof(RyTypeObject, live_instances) == 24, "live_instances at 24");
RY_STATIC_ASSERT(offsetof(RyTypeObject, peak_instances) == 32, "peak_instances at 32");
RY_STATIC_ASSERT(offsetof(RyTypeObject, descriptor) == 40, "descriptor at 40");
RY_STATIC_ASSERT(offsetof(RyTypeObject, reserved1) == 72, "reserved1 at 72");

#endif /* RY_TYPES_H_ */
