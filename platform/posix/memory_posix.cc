// The process heap over the C library's allocator, and VirtualLock over mlock.
//
// Each heap block carries a 16-byte record of the size the caller asked for in front of the address
// handed out, so that HeapReAlloc knows which bytes are new and must be zeroed (the C library only
// knows its own rounded-up size, whose spare bytes may hold stale data after a shrink).

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/memory.h"

namespace platform {
namespace {

struct alignas(16) BlockRecord {
  size_t size;  // bytes the caller asked for
  size_t reserved;
};
static_assert(sizeof(BlockRecord) == 16);

// The process heap's handle: the address of this object, which is never dereferenced.
char g_process_heap;

inline BlockRecord* RecordOf(void* block) {
  return static_cast<BlockRecord*>(block) - 1;
}

}  // namespace

Handle GetProcessHeap() {
  return &g_process_heap;
}

void* HeapAlloc(Handle, uint32_t flags, size_t bytes) {
  uint32_t error;
  if (fault::ShouldFail(fault::Service::HeapAlloc, &error)) [[unlikely]] {
    SetLastError(error);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(BlockRecord)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // calloc knows which memory is fresh from the kernel and already zero (large blocks are whole new
  // pages), so it zeroes only what needs it instead of writing over every page.
  const size_t total = sizeof(BlockRecord) + bytes;
  auto* record = static_cast<BlockRecord*>((flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, total)
                                                                          : std::malloc(total));
  if (record == nullptr) [[unlikely]] {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  record->size = bytes;
  record->reserved = 0;
  return record + 1;
}

void* HeapReAlloc(Handle, uint32_t flags, void* block, size_t bytes) {
  uint32_t error;
  if (fault::ShouldFail(fault::Service::HeapReAlloc, &error)) [[unlikely]] {
    SetLastError(error);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(BlockRecord)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockRecord* old_record = RecordOf(block);
  size_t old_size = old_record->size;
  // On failure realloc leaves the old block untouched, which is the contract here.
  auto* record = static_cast<BlockRecord*>(std::realloc(old_record, sizeof(BlockRecord) + bytes));
  if (record == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  record->size = bytes;
  if ((flags & HEAP_ZERO_MEMORY) != 0 && bytes > old_size)
    std::memset(reinterpret_cast<char*>(record + 1) + old_size, 0, bytes - old_size);
  return record + 1;
}

Bool HeapFree(Handle, uint32_t, void* block) {
  if (block != nullptr) std::free(RecordOf(block));
  return 1;
}

size_t HeapSize(Handle, uint32_t, const void* block) {
  return (static_cast<const BlockRecord*>(block) - 1)->size;
}

Bool VirtualLock(void* address, size_t bytes) {
  uint32_t error;
  if (fault::ShouldFail(fault::Service::VirtualLock, &error)) {
    SetLastError(error);
    return 0;
  }
  // mlock rounds the range out to whole pages itself.
  if (mlock(address, bytes) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return 0;
  }
  return 1;
}

}  // namespace platform
