// Thread ids and names: the system's ids, and names through the native thread-information calls
// (the system keeps the name and shows it to debuggers).

#include "platform/threads.h"

#include "platform/win32/native_calls.h"

namespace platform {

static_assert(sizeof(platform::UNICODE_STRING) == sizeof(::UNICODE_STRING));
static_assert(offsetof(platform::UNICODE_STRING, Buffer) == offsetof(::UNICODE_STRING, Buffer));

uint32_t GetCurrentThreadId() {
  return ::GetCurrentThreadId();
}

Handle GetCurrentThread() {
  return ::GetCurrentThread();
}

NTSTATUS NtQueryInformationThread(Handle thread, uint32_t info_class, void* buffer, uint32_t length,
                                  uint32_t* return_length) {
  if (NTSTATUS injected = 0;
      win32::InjectedStatus(fault::Service::QueryInformationThread, &injected))
    return injected;
  ULONG needed = 0;
  NTSTATUS status =
      ::NtQueryInformationThread(win32::SystemHandle(thread),
                                 static_cast<THREADINFOCLASS>(info_class), buffer, length, &needed);
  if (return_length != nullptr) *return_length = needed;
  return status;
}

NTSTATUS NtSetInformationThread(Handle thread, uint32_t info_class, const void* info,
                                uint32_t length) {
  if (NTSTATUS injected = 0; win32::InjectedStatus(fault::Service::SetInformationThread, &injected))
    return injected;
  return ::NtSetInformationThread(win32::SystemHandle(thread), info_class, const_cast<void*>(info),
                                  length);
}

NTSTATUS NtDelayExecution(Bool alertable, const int64_t* interval) {
  if (interval == nullptr || alertable != 0) return STATUS_INVALID_PARAMETER;
  if (*interval >= 0) return STATUS_SUCCESS;
  LARGE_INTEGER relative;
  relative.QuadPart = *interval;
  return ::NtDelayExecution(FALSE, &relative);
}

}  // namespace platform
