// The code-integrity query is the system's.

#include "platform/code_integrity.h"

#include "platform/win32/native_calls.h"

namespace platform {

NTSTATUS NtQuerySystemInformation(uint32_t info_class, void* buffer, uint32_t length,
                                  uint32_t* return_length) {
  if (NTSTATUS injected = 0;
      win32::InjectedStatus(fault::Service::QuerySystemInformation, &injected))
    return injected;
  ULONG written = 0;
  NTSTATUS status = ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(info_class),
                                               buffer, length, &written);
  // Copied whatever the status is, so a caller whose buffer was too short can still read the
  // length the system reported. An injected status returns earlier and leaves return_length
  // untouched.
  if (return_length != nullptr) *return_length = written;
  return status;
}

}  // namespace platform
