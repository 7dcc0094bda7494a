/* Allocation tags: every block of the host's allocator carries one. A tag is a 32-bit value whose
 * four bytes in memory read as four ASCII characters, for example "SA07" is the bytes
 * 'S','A','0','7' (the value 0x37304153). 0 is not a tag: blocks allocated under it are not
 * counted in the per-tag statistics. */
#ifndef RY_ALLOC_H_
#define RY_ALLOC_H_

#include <stdint.h>

#include "ry_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t RyAllocTag;

/* The tag whose bytes in memory are a, b, c, d: RY_ALLOC_TAG('S', 'A', '0', '7'). */
#define RY_ALLOC_TAG(a, b, c, d)                                                                   \
  ((RyAllocTag)(uint8_t)(a) | ((RyAllocTag)(uint8_t)(b) << 8) | ((RyAllocTag)(uint8_t)(c) << 16) | \
   ((RyAllocTag)(uint8_t)(d) << 24))

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(RyAllocTag) == 4, "RyAllocTag is 4 bytes");
RY_STATIC_ASSERT(RY_ALLOC_TAG('S', 'A', '0', '7') == 0x37304153u, "tag bytes in memory order");

#endif /* RY_ALLOC_H_ */
