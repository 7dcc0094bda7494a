#include "os/thread_name.h"

#include "platform/threads.h"
#include "trace/trace_point.h"

namespace ry {

Status SetThreadName(const StringSpan* name) {
  if (name == nullptr) return StatusInvalidArgument;
  if (name->length > kMaxThreadNameBytes) {
    RY_TRACE(ThreadNameTooLong, static_cast<uint64_t>(StatusNameTooLong));
    return StatusNameTooLong;
  }
  // A name of whole code units only: the half unit could never be read back as text.
  if ((name->length & 1) != 0) return StatusInvalidArgument;
  platform::THREAD_NAME_INFORMATION record;
  record.ThreadName.Length = static_cast<uint16_t>(name->length);
  record.ThreadName.MaximumLength = record.ThreadName.Length;
  record.ThreadName.Buffer = static_cast<char16_t*>(const_cast<void*>(name->chars));
  platform::NTSTATUS s = platform::NtSetInformationThread(
      platform::GetCurrentThread(), platform::ThreadNameInformation, &record, sizeof record);
  if (s < 0) return StatusFromNtStatus(static_cast<uint32_t>(s));
  return StatusSuccess;
}

}  // namespace ry
