#include "os/events.h"

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/handles.h"

namespace ry {
namespace {

// The Status of a platform call that reported a failure: a failure even when it left no error.
Status FailureFromLastError() {
  uint32_t error = platform::GetLastError();
  return error != 0 ? StatusFromWin32Error(error) : StatusUnexpectedResult;
}

}  // namespace

Status CreateSyncEvent(void* /*context*/, platform::Handle* out, uint32_t auto_reset,
                       uint32_t initially_signalled) {
  if (out == nullptr) return StatusInvalidArgument;
  platform::SetLastError(0);
  platform::Handle event = platform::CreateEventW(
      nullptr, auto_reset == 0 ? 1 : 0, (initially_signalled & 0xFF) != 0 ? 1 : 0, nullptr);
  *out = event;
  return event != nullptr ? StatusSuccess : FailureFromLastError();
}

platform::Bool CloseSyncEvent(platform::Handle event) {
  return platform::CloseHandle(event);
}

platform::Bool SetSyncEvent(platform::Handle event) {
  return platform::SetEvent(event);
}

platform::Bool ResetSyncEvent(platform::Handle event) {
  return platform::ResetEvent(event);
}

uint32_t IsSyncEventSet(platform::Handle event) {
  platform::EVENT_BASIC_INFORMATION info = {0, 0};
  platform::NTSTATUS s =
      platform::NtQueryEvent(event, platform::EventBasicInformation, &info, sizeof info, nullptr);
  if (s < 0) return 0;
  return info.EventState != 0 ? 1 : 0;
}

Status WaitForSyncEvent(platform::Handle event, uint32_t flag, uint64_t timeout) {
  if ((flag & ~1u) != 0) return StatusInvalidArgument;
  platform::SetLastError(0);
  uint32_t result = platform::WaitForSingleObject(event, PlatformTimeout(timeout));
  if (result == platform::WAIT_OBJECT_0) return StatusSuccess;
  if (result == platform::WAIT_TIMEOUT) return StatusTimeout;
  return FailureFromLastError();  // WAIT_FAILED, an abandoned wait, anything else
}

Status WaitForAnySyncEvent(const platform::Handle* handles, uint32_t count, uint32_t flag,
                           uint32_t* out_index, uint64_t timeout) {
  if (out_index == nullptr) return StatusInvalidArgument;
  *out_index = 0;
  if ((flag & ~1u) != 0 || count == 0 || count > platform::MAXIMUM_WAIT_OBJECTS ||
      handles == nullptr)
    return StatusInvalidArgument;
  platform::SetLastError(0);
  uint32_t result = platform::WaitForMultipleObjects(count, handles, 0, PlatformTimeout(timeout));
  if (result < count) {
    *out_index = result;
    return StatusSuccess;
  }
  if (result == platform::WAIT_TIMEOUT) return StatusTimeout;
  return FailureFromLastError();
}

}  // namespace ry
