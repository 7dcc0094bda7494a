// The process heap and page locking: the system's heap and VirtualLock, behind the fault hooks.
// The system heap records each block's requested size (HeapSize) and, once termination on
// corruption is enabled, ends the process when it finds a block's record damaged.

#include "platform/memory.h"

#include "platform/win32/native_calls.h"

namespace platform {

using win32::InjectedFailure;

static_assert(HEAP_ZERO_MEMORY == 0x00000008);

Handle GetProcessHeap() {
  return ::GetProcessHeap();
}

void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes) {
  if (InjectedFailure(fault::Service::HeapAlloc)) return nullptr;
  void* block = ::HeapAlloc(win32::SystemHandle(heap), flags, bytes);
  // The system heap reports no error of its own without HEAP_GENERATE_EXCEPTIONS.
  if (block == nullptr) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void* HeapReAlloc(Handle heap, uint32_t flags, void* block, size_t bytes) {
  if (InjectedFailure(fault::Service::HeapReAlloc)) return nullptr;
  void* moved = ::HeapReAlloc(win32::SystemHandle(heap), flags, block, bytes);
  if (moved == nullptr) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return moved;
}

Bool HeapFree(Handle heap, uint32_t flags, void* block) {
  if (block == nullptr) return 1;
  return ::HeapFree(win32::SystemHandle(heap), flags, block);
}

size_t HeapSize(Handle heap, uint32_t flags, const void* block) {
  return ::HeapSize(win32::SystemHandle(heap), flags, block);
}

Bool HeapSetInformation(Handle heap, uint32_t info_class, void* info, size_t length) {
  if (InjectedFailure(fault::Service::HeapSetInformation)) return 0;
  if (info_class != HeapEnableTerminationOnCorruption || heap != nullptr || info != nullptr ||
      length != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ::HeapSetInformation(nullptr, ::HeapEnableTerminationOnCorruption, nullptr, 0);
}

Bool VirtualLock(void* address, size_t bytes) {
  if (InjectedFailure(fault::Service::VirtualLock)) return 0;
  return ::VirtualLock(address, bytes);
}

}  // namespace platform
