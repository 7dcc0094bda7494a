// CloseHandle and DuplicateHandle: the system's, with the platform's narrower contract (the
// current process only, no inheritance) checked first.

#include "platform/handles.h"

#include "platform/win32/native_calls.h"

namespace platform {

Bool CloseHandle(Handle handle) {
  return ::CloseHandle(win32::SystemHandle(handle));
}

Bool DuplicateHandle(Handle source_process, Handle source, Handle target_process, Handle* target,
                     uint32_t access, Bool inherit, uint32_t options) {
  // Cleared before the checks, so every failure below leaves the caller a null handle and not a
  // stale one.
  if (target != nullptr) *target = nullptr;
  if (target == nullptr || (options & ~(DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Compared by value with the pseudo-handle, so a real handle that OpenProcess gave for this same
  // process is refused too.
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (inherit != 0) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // Up to here the system has not been called, so a refused or injected call leaves source open
  // even with DUPLICATE_CLOSE_SOURCE.
  if (win32::InjectedFailure(fault::Service::DuplicateHandle)) return 0;
  HANDLE duplicate = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), win32::SystemHandle(source), ::GetCurrentProcess(),
                         &duplicate, access, FALSE, options))
    return 0;
  *target = duplicate;
  return 1;
}

}  // namespace platform
