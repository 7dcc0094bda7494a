// Sections over the page file and their views: CreateFileMappingW and the native view calls,
// with the platform's narrower contract (whole-section views at a place the system chooses)
// checked first.

#include "platform/sections.h"

#include "platform/win32/native_calls.h"

namespace platform {

using win32::SystemHandle;

Handle CreateFileMappingW(Handle file, const void* attributes, uint32_t protect,
                          uint32_t max_size_high, uint32_t max_size_low, const char16_t* name) {
  if (file != INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint32_t page = protect & ~SEC_COMMIT;
  if (attributes != nullptr || name != nullptr || (max_size_high == 0 && max_size_low == 0) ||
      (page != PAGE_READWRITE && page != PAGE_READONLY)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (win32::InjectedFailure(fault::Service::CreateFileMapping)) return nullptr;
  // SEC_COMMIT charges the whole size at once, so a later touch never fails for want of memory.
  return ::CreateFileMappingW(SystemHandle(INVALID_HANDLE_VALUE), nullptr, page | SEC_COMMIT,
                              max_size_high, max_size_low, nullptr);
}

NTSTATUS NtMapViewOfSection(Handle section, Handle process, void** base_address,
                            uintptr_t zero_bits, size_t commit_size, int64_t* section_offset,
                            size_t* view_size, uint32_t inherit_disposition,
                            uint32_t allocation_type, uint32_t win32_protect) {
  if (process != GetCurrentProcess()) return STATUS_INVALID_HANDLE;
  if (base_address == nullptr || view_size == nullptr) return STATUS_ACCESS_VIOLATION;
  if (*base_address != nullptr || zero_bits != 0 || commit_size != 0 || allocation_type != 0 ||
      (section_offset != nullptr && *section_offset != 0) ||
      (inherit_disposition != ViewShare && inherit_disposition != ViewUnmap))
    return STATUS_INVALID_PARAMETER;
  if (win32_protect != PAGE_READWRITE && win32_protect != PAGE_READONLY)
    return STATUS_INVALID_PAGE_PROTECTION;
  if (NTSTATUS injected = 0; win32::InjectedStatus(fault::Service::MapViewOfSection, &injected))
    return injected;
  void* base = nullptr;
  SIZE_T size = *view_size;
  NTSTATUS status = ::NtMapViewOfSection(SystemHandle(section), ::GetCurrentProcess(), &base, 0, 0,
                                         nullptr, &size, inherit_disposition, 0, win32_protect);
  if (!NT_SUCCESS(status)) return status;
  *base_address = base;
  *view_size = size;
  return STATUS_SUCCESS;
}

NTSTATUS NtUnmapViewOfSection(Handle process, void* base_address) {
  if (process != GetCurrentProcess()) return STATUS_INVALID_HANDLE;
  return ::NtUnmapViewOfSection(::GetCurrentProcess(), base_address);
}

}  // namespace platform
