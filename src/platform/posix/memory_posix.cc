// The process heap over the C library's allocator, and VirtualLock over mlock.
//
// Each heap block carries a 16-byte record of the size the caller asked for in front of the
// address handed out, so that HeapReAlloc knows which bytes are new and must be zeroed (the C
// library only knows its own rounded-up size, whose spare bytes may hold stale data after a
// shrink), and a check value: the size and the record's address mixed with a per-process secret.
// Once termination on corruption is on, every use of a block compares the check value first and
// ends the process when a stray write has changed the record.

#include <sys/mman.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/memory.h"
#include "platform/posix/errors_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

struct alignas(16) BlockRecord {
  size_t size;   // bytes the caller asked for
  size_t check;  // CheckOf(this record)
};
static_assert(sizeof(BlockRecord) == 16);

// The process heap's handle: the address of this object, which is never dereferenced.
char g_process_heap;

std::atomic<bool> g_terminate_on_corruption{false};

uint64_t MakeSecret() {
  uint64_t secret = 0;
  if (getrandom(&secret, sizeof secret, 0) != sizeof secret)
    secret = reinterpret_cast<uintptr_t>(&secret) * 0x9E3779B97F4A7C15ull;
  return secret | 1;
}

inline size_t CheckOf(const BlockRecord* record) {
  static const uint64_t secret = MakeSecret();
  return static_cast<size_t>((record->size * 0x9E3779B97F4A7C15ull) ^
                             reinterpret_cast<uintptr_t>(record) ^ secret);
}

inline void Seal(BlockRecord* record, size_t size) {
  record->size = size;
  record->check = CheckOf(record);
}

inline const BlockRecord* Checked(const BlockRecord* record) {
  if (g_terminate_on_corruption.load(std::memory_order_relaxed) && record->check != CheckOf(record))
      [[unlikely]]
    FastFail(FAST_FAIL_HEAP_METADATA_CORRUPTION);
  return record;
}

inline BlockRecord* RecordOf(void* block) {
  auto* record = static_cast<BlockRecord*>(block) - 1;
  Checked(record);
  return record;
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
  Seal(record, bytes);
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
  Seal(record, bytes);
  if ((flags & HEAP_ZERO_MEMORY) != 0 && bytes > old_size)
    std::memset(reinterpret_cast<char*>(record + 1) + old_size, 0, bytes - old_size);
  return record + 1;
}

Bool HeapFree(Handle, uint32_t, void* block) {
  if (block != nullptr) std::free(RecordOf(block));
  return 1;
}

size_t HeapSize(Handle, uint32_t, const void* block) {
  return Checked(static_cast<const BlockRecord*>(block) - 1)->size;
}

Bool HeapSetInformation(Handle heap, uint32_t info_class, void* info, size_t length) {
  uint32_t error;
  if (fault::ShouldFail(fault::Service::HeapSetInformation, &error)) {
    SetLastError(error);
    return 0;
  }
  if (heap != nullptr || info_class != HeapEnableTerminationOnCorruption || info != nullptr ||
      length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  g_terminate_on_corruption.store(true, std::memory_order_relaxed);
  return 1;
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
