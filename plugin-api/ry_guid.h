/* A GUID as plugins, rings and trace messages see it: 16 bytes, data1 to data3 little-endian,
 * then the 8 bytes of data4 in the order the GUID is written.
 * {CAF4A5F5-4AE9-4805-9281-C0C9A3C99F79} is {0xCAF4A5F5, 0x4AE9, 0x4805, {0x92, 0x81, 0xC0, 0xC9,
 * 0xA3, 0xC9, 0x9F, 0x79}}. */
#ifndef RY_GUID_H_
#define RY_GUID_H_

#include <stddef.h>
#include <stdint.h>

#include "ry_assert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RyGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} RyGuid;

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(RyGuid) == 16, "RyGuid is 16 bytes");
RY_STATIC_ASSERT(offsetof(RyGuid, data1) == 0, "data1 at 0");
RY_STATIC_ASSERT(offsetof(RyGuid, data2) == 4, "data2 at 4");
RY_STATIC_ASSERT(offsetof(RyGuid, data3) == 6, "data3 at 6");
RY_STATIC_ASSERT(offsetof(RyGuid, data4) == 8, "data4 at 8");

#endif /* RY_GUID_H_ */
