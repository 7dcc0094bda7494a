#include "runtime/allocator.h"

#include "base/status.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/tag_stats.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

constexpr uint64_t kHeaderSize = sizeof(BlockHeader);

inline BlockHeader* HeaderOf(void* pointer) {
  return static_cast<BlockHeader*>(pointer) - 1;
}

// The header of a block handed back by a caller; ends the process when it is not one of ours.
inline BlockHeader* CheckedHeaderOf(void* pointer) {
  BlockHeader* header = HeaderOf(pointer);
  if (header->magic != kBlockMagic) [[unlikely]]
    platform::FastFail(platform::FAST_FAIL_HEAP_METADATA_CORRUPTION);
  return header;
}

inline void* Publish(void* block, uint64_t size, AllocTag tag) {
  auto* header = static_cast<BlockHeader*>(block);
  header->size = size;
  header->tag = tag;
  header->magic = kBlockMagic;
  return header + 1;
}

}  // namespace

void* AllocateMemory(uint64_t size, AllocTag tag) {
  platform::Handle heap = platform::GetProcessHeap();
  if (size > UINT64_MAX - kHeaderSize) [[unlikely]] {
    RY_TRACE(AllocatorSizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return nullptr;
  }
  void* block = platform::HeapAlloc(heap, platform::HEAP_ZERO_MEMORY, size + kHeaderSize);
  if (block == nullptr) [[unlikely]] {
    RY_TRACE(AllocatorHeapAllocFailed, reinterpret_cast<uint64_t>(heap), size, AllocTagByte(tag, 0),
             AllocTagByte(tag, 1), AllocTagByte(tag, 2), AllocTagByte(tag, 3));
    CountTagFailure(tag);
    return nullptr;
  }
  void* pointer = Publish(block, size, tag);
  CountTagAllocation(tag, static_cast<int64_t>(size));
  return pointer;
}

int32_t FreeMemory(void* pointer) {
  platform::Handle heap = platform::GetProcessHeap();
  BlockHeader* header = CheckedHeaderOf(pointer);
  CountTagRelease(header->tag, static_cast<int64_t>(header->size));
  // The header stays as it is: the magic is not cleared.
  return platform::HeapFree(heap, 0, header);
}

void* ReallocateMemory(void* pointer, uint64_t new_size, AllocTag tag) {
  platform::Handle heap = platform::GetProcessHeap();
  if (new_size == 0) {
    if (pointer != nullptr) {
      BlockHeader* header = CheckedHeaderOf(pointer);
      CountTagRelease(header->tag, static_cast<int64_t>(header->size));
      platform::HeapFree(heap, 0, header);
    }
    return nullptr;
  }
  if (new_size > UINT64_MAX - kHeaderSize) [[unlikely]] {
    RY_TRACE(AllocatorReallocSizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return nullptr;
  }
  void* block;
  if (pointer == nullptr) {
    block = platform::HeapAlloc(heap, platform::HEAP_ZERO_MEMORY, new_size + kHeaderSize);
    if (block == nullptr) {
      RY_TRACE(AllocatorReallocHeapAllocFailed, reinterpret_cast<uint64_t>(heap), new_size,
               AllocTagByte(tag, 0), AllocTagByte(tag, 1), AllocTagByte(tag, 2),
               AllocTagByte(tag, 3));
      CountTagFailure(tag);
      return nullptr;
    }
  } else {
    BlockHeader* header = CheckedHeaderOf(pointer);
    CountTagRelease(header->tag, static_cast<int64_t>(header->size));
    block = platform::HeapReAlloc(heap, platform::HEAP_ZERO_MEMORY, header, new_size + kHeaderSize);
    if (block == nullptr) {
      RY_TRACE(AllocatorHeapReAllocFailed, reinterpret_cast<uint64_t>(heap), new_size,
               AllocTagByte(tag, 0), AllocTagByte(tag, 1), AllocTagByte(tag, 2),
               AllocTagByte(tag, 3));
      CountTagFailure(tag);
      platform::HeapFree(heap, 0, header);
      return nullptr;
    }
  }
  void* result = Publish(block, new_size, tag);
  RecordTagStatistics(kTagEventAllocation, tag, static_cast<int64_t>(new_size));
  return result;
}

}  // namespace ry
