// Memory services: the process heap and the locking of pages in physical memory.
//
// Every function may be called from any thread at any time (also before the host's runtime has
// started). Failures leave the calling thread's last error set (platform/errors.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// HeapAlloc / HeapReAlloc flag: the block comes back zeroed (HeapReAlloc: the bytes added beyond
// the old size are zeroed, the old contents are kept).
inline constexpr uint32_t HEAP_ZERO_MEMORY = 0x00000008;

// The handle of the process heap: never null, the same for the life of the process. It is the
// only heap; the heap functions below accept no other handle.
Handle GetProcessHeap();

// A block of at least bytes bytes (0 is allowed and gives a distinct block), aligned to 16, or
// null with the last error set (ERROR_NOT_ENOUGH_MEMORY, or the error of an armed fault of
// Service::HeapAlloc). With HEAP_ZERO_MEMORY every byte is 0. The caller owns the block and
// gives it back with HeapFree or HeapReAlloc.
void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes);

// Resizes block (from HeapAlloc or HeapReAlloc, not null) to bytes bytes, possibly moving it.
// The first min(old size, bytes) bytes are kept; with HEAP_ZERO_MEMORY the bytes beyond the old
// size are 0. On failure returns null, sets the last error (as HeapAlloc; armed faults of
// Service::HeapReAlloc) and leaves block as it was: the caller still owns it.
void* HeapReAlloc(Handle heap, uint32_t flags, void* block, size_t bytes);

// Gives block back to the heap. A null block is accepted and does nothing. Returns nonzero.
Bool HeapFree(Handle heap, uint32_t flags, void* block);

// The size in bytes the caller asked for when block was last allocated or resized.
size_t HeapSize(Handle heap, uint32_t flags, const void* block);

// HeapSetInformation's class that makes the heap end the process when it finds a block's record
// damaged.
inline constexpr uint32_t HeapEnableTerminationOnCorruption = 1;

// Sets heap information. Only HeapEnableTerminationOnCorruption, for all heaps (heap null), with
// no data (info null, length 0): from then on HeapFree, HeapReAlloc and HeapSize check the record
// in front of each block (a value derived from the block's address, its size and a per-process
// secret) and end the process with FAST_FAIL_HEAP_METADATA_CORRUPTION when it does not match.
// The setting lasts for the life of the process. Returns nonzero on success; 0 with the last
// error ERROR_INVALID_PARAMETER (another class, a heap handle, data given) or the error of an
// armed fault of Service::HeapSetInformation.
Bool HeapSetInformation(Handle heap, uint32_t info_class, void* info, size_t length);

// Locks the pages that hold [address, address + bytes) in physical memory, so that touching them
// never faults. Returns nonzero on success; on failure 0 with the last error set (the errno of
// mlock mapped, typically ERROR_NOT_ENOUGH_MEMORY when the lock limit is reached, or the error of
// an armed fault of Service::VirtualLock). The pages stay locked until the process ends.
Bool VirtualLock(void* address, size_t bytes);

}  // namespace platform
