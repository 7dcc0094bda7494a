// The 32-byte header in front of every object body, and the checks every object operation makes
// on it. Objects are always named by the address of their body; the header is 32 bytes before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/intrusive_list.h"
#include "platform/process.h"

namespace ry {

inline constexpr uint32_t kObjectMagic = 0x27182818;

// Links of an object in its ObjectTracker bucket's list.
using TrackerLink = ListLink;

struct ObjectHeader {
  int32_t strong;       // strong references; starts at 1
  int32_t weak;         // weak references, plus one for all the strong ones together; starts at 1
  TrackerLink link;     // in the object's ObjectTracker bucket
  uint8_t type_index;   // slot of the object's type in the type table
  uint8_t reserved[3];  // 0
  uint32_t magic;       // kObjectMagic
};
static_assert(sizeof(ObjectHeader) == 32);
static_assert(offsetof(ObjectHeader, strong) == 0);
static_assert(offsetof(ObjectHeader, weak) == 4);
static_assert(offsetof(ObjectHeader, link) == 8);
static_assert(offsetof(ObjectHeader, type_index) == 24);
static_assert(offsetof(ObjectHeader, magic) == 28);

inline ObjectHeader* HeaderOfBody(void* body) {
  return static_cast<ObjectHeader*>(body) - 1;
}
inline void* BodyOfHeader(ObjectHeader* header) {
  return header + 1;
}

// The header that holds a tracker link (for walking the ObjectTracker's lists).
inline ObjectHeader* HeaderOfLink(TrackerLink* link) {
  return reinterpret_cast<ObjectHeader*>(reinterpret_cast<char*>(link) -
                                         offsetof(ObjectHeader, link));
}

// The header of body after checking its magic: a damaged header ends the process at once
// (FAST_FAIL_HEAP_METADATA_CORRUPTION).
inline ObjectHeader* CheckedHeaderOfBody(void* body) {
  ObjectHeader* header = HeaderOfBody(body);
  if (header->magic != kObjectMagic) [[unlikely]]
    platform::FastFail(platform::FAST_FAIL_HEAP_METADATA_CORRUPTION);
  return header;
}

}  // namespace ry
