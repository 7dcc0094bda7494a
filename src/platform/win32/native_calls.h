// Internal to the Windows backend: the native calls of ntdll that the system's headers do not
// declare, with the signatures the backend uses them with, and the backend's small helpers.
#pragma once

#include "windows_system.h"

#include <cstdint>

#include "platform/errors.h"
#include "platform/fault_injection.h"

extern "C" {
NTSTATUS NTAPI NtQueryEvent(HANDLE event, ULONG info_class, PVOID buffer, ULONG length,
                            PULONG return_length);
NTSTATUS NTAPI NtMapViewOfSection(HANDLE section, HANDLE process, PVOID* base_address,
                                  ULONG_PTR zero_bits, SIZE_T commit_size,
                                  PLARGE_INTEGER section_offset, PSIZE_T view_size,
                                  ULONG inherit_disposition, ULONG allocation_type,
                                  ULONG win32_protect);
NTSTATUS NTAPI NtUnmapViewOfSection(HANDLE process, PVOID base_address);
NTSTATUS NTAPI NtSetInformationThread(HANDLE thread, ULONG info_class, PVOID info, ULONG length);
NTSTATUS NTAPI NtDelayExecution(BOOLEAN alertable, PLARGE_INTEGER interval);
}

namespace platform::win32 {

// True (with the last error set to the armed error) when an armed fault of service fires.
inline bool InjectedFailure(fault::Service service) {
  uint32_t error = 0;
  if (!fault::ShouldFail(service, &error)) return false;
  ::SetLastError(error);
  return true;
}

// True (with *status the armed NTSTATUS, which may be a success that did nothing) when an armed
// fault of service fires.
inline bool InjectedStatus(fault::Service service, int32_t* status) {
  uint32_t error = 0;
  if (!fault::ShouldFail(service, &error)) return false;
  *status = static_cast<int32_t>(error);
  return true;
}

inline HANDLE SystemHandle(void* handle) {
  return static_cast<HANDLE>(handle);
}

}  // namespace platform::win32
