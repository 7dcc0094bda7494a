// Allocation tags: four ASCII characters that every block of the allocator carries.
#pragma once

#include "plugin-api/ry_alloc.h"

namespace ry {

using AllocTag = RyAllocTag;

// The tag whose four bytes in memory are the four characters of text: MakeAllocTag("SA07").
constexpr AllocTag MakeAllocTag(const char (&text)[5]) {
  return RY_ALLOC_TAG(text[0], text[1], text[2], text[3]);
}

// The byte of tag at position i (0-3) in memory order, as trace messages carry it.
constexpr uint8_t AllocTagByte(AllocTag tag, unsigned i) {
  return static_cast<uint8_t>(tag >> (8 * i));
}

// The tag of the Type objects made by CreateType.
inline constexpr AllocTag kTypeObjectTag = MakeAllocTag("SA01");

}  // namespace ry
