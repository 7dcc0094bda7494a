// Allocation tags: four ASCII characters that every block of the allocator carries. The host's
// own tags are declared once, in runtime/alloc_tags.def, and become the constants below.
#pragma once

#include <cstddef>
#include <cstdint>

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

// kTypeObjectTag, kArgvTag, ...: one constant per line of runtime/alloc_tags.def.
#define RY_ALLOC_TAG_ENTRY(name, text, purpose) inline constexpr AllocTag name = MakeAllocTag(text);
#include "runtime/alloc_tags.def"
#undef RY_ALLOC_TAG_ENTRY

namespace alloc_tag_internal {

inline constexpr AllocTag kHostTags[] = {
#define RY_ALLOC_TAG_ENTRY(name, text, purpose) name,
#include "runtime/alloc_tags.def"
#undef RY_ALLOC_TAG_ENTRY
};

constexpr bool AllDistinct() {
  for (size_t i = 0; i < sizeof(kHostTags) / sizeof(kHostTags[0]); ++i)
    for (size_t j = 0; j < i; ++j)
      if (kHostTags[i] == kHostTags[j]) return false;
  return true;
}

}  // namespace alloc_tag_internal

static_assert(alloc_tag_internal::AllDistinct(), "two lines of runtime/alloc_tags.def share a tag");

}  // namespace ry
