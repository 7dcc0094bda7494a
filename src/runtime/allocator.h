// The only allocator of the host and its plugins: zeroed process-heap blocks, each with a 16-byte
// header {size, tag, magic} in front of the address handed out, counted per tag in TagStats.
//
// Any thread may allocate and free at any time, also before the runtime has started. Blocks are
// owned by whoever allocated them until they are given back with FreeMemory or ReallocateMemory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/alloc_tag.h"

namespace ry {

inline constexpr uint32_t kBlockMagic = 0x314159AB;

struct BlockHeader {
  uint64_t size;  // bytes the caller asked for, header excluded
  AllocTag tag;
  uint32_t magic;  // kBlockMagic
};
static_assert(sizeof(BlockHeader) == 16);
static_assert(offsetof(BlockHeader, size) == 0);
static_assert(offsetof(BlockHeader, tag) == 8);
static_assert(offsetof(BlockHeader, magic) == 12);

// size zeroed bytes (0 gives a valid, distinct block), 16-byte aligned, or null: when size plus
// the header overflows (traced, not counted) or the heap refuses (traced, counted as a failure of
// tag). The caller reports StatusOutOfMemory itself.
void* AllocateMemory(uint64_t size, AllocTag tag);

// Gives back a block from AllocateMemory or ReallocateMemory (not null) and counts its release
// under the tag in its header. A header without the magic ends the process
// (FAST_FAIL_HEAP_METADATA_CORRUPTION).
// Returns the heap's result (nonzero when it freed the block).
int32_t FreeMemory(void* pointer);

// Resizes a block, or allocates one when pointer is null. Returns the block (contents kept up to
// the smaller size, the rest zeroed), or null:
//   - new_size 0: the old block, if any, is freed;
//   - new_size plus the header overflows: traced; the old block is left as it was;
//   - the heap refuses: traced, counted as a failure of tag, and the old block is freed: the
//     caller loses it.
// The old block's release is counted under its own tag, the new block's allocation under tag.
// An old block without the magic ends the process (FAST_FAIL_HEAP_METADATA_CORRUPTION).
void* ReallocateMemory(void* pointer, uint64_t new_size, AllocTag tag);

}  // namespace ry
