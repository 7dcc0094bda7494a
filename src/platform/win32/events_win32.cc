// Events and waits: the system's events, NtQueryEvent and waits, with the platform's narrower
// contract (unnamed events only, no wait for all) checked first.

#include "platform/events.h"

#include "platform/win32/native_calls.h"

namespace platform {

using win32::InjectedFailure;
using win32::SystemHandle;

Handle CreateEventW(const void* attributes, Bool manual_reset, Bool initial_state,
                    const char16_t* name) {
  // Refused before the fault hook is asked, so an armed CreateEvent fault shows only on calls the
  // platform accepts.
  if (attributes != nullptr || name != nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (InjectedFailure(fault::Service::CreateEvent)) return nullptr;
  return ::CreateEventW(nullptr, manual_reset != 0, initial_state != 0, nullptr);
}

Bool SetEvent(Handle event) {
  return ::SetEvent(SystemHandle(event));
}

Bool ResetEvent(Handle event) {
  return ::ResetEvent(SystemHandle(event));
}

NTSTATUS NtQueryEvent(Handle event, uint32_t info_class, void* buffer, uint32_t length,
                      uint32_t* return_length) {
  static_assert(sizeof(EVENT_BASIC_INFORMATION) == 2 * sizeof(ULONG));
  // The order decides which status a doubly wrong call gets: a wrong class wins over a wrong
  // length, and both over a null buffer. The length must match exactly, so with the 8-byte record
  // both 4 and 16 are refused.
  if (info_class != EventBasicInformation) return STATUS_INVALID_INFO_CLASS;
  if (length != sizeof(EVENT_BASIC_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
  if (buffer == nullptr) return STATUS_ACCESS_VIOLATION;
  ULONG written = 0;
  NTSTATUS status = ::NtQueryEvent(SystemHandle(event), info_class, buffer, length, &written);
  // On failure the caller's return_length keeps its old value.
  if (NT_SUCCESS(status) && return_length != nullptr) *return_length = written;
  return status;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  // An injected failure returns without waiting, so an auto-reset event that is signaled stays
  // signaled.
  if (InjectedFailure(fault::Service::WaitForObjects)) return WAIT_FAILED;
  return ::WaitForSingleObject(SystemHandle(handle), milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, Bool wait_all,
                                uint32_t milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (wait_all != 0) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (InjectedFailure(fault::Service::WaitForObjects)) return WAIT_FAILED;
  // With FALSE the wait ends at the first signaled handle, and the result gives the lowest such
  // index: if handles 1 and 3 are both signaled, it is WAIT_OBJECT_0 + 1.
  return ::WaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles), FALSE,
                                  milliseconds);
}

}  // namespace platform
