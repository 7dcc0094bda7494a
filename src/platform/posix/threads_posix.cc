// Thread identity and names on Linux: the kernel's thread id, cached per thread; the UTF-16 name
// kept per thread, with its first 15 UTF-8 bytes given to the kernel (PR_SET_NAME).

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/common/utf_codec.h"
#include "platform/fault_injection.h"
#include "platform/threads.h"

namespace platform {
namespace {

thread_local uint32_t t_thread_id = 0;

// A forked child's only thread keeps the parent thread's cache but has its own id.
void ForgetThreadIdInChild() {
  t_thread_id = 0;
}

[[maybe_unused]] const int g_registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

// The calling thread's name; freed when the thread ends.
struct ThreadName {
  char16_t* chars = nullptr;
  uint16_t length = 0;  // bytes
  ~ThreadName() { std::free(chars); }
};
thread_local ThreadName t_name;

constexpr size_t kKernelNameBytes = 15;  // the kernel keeps 16 bytes with the terminator

Handle CurrentThreadPseudoHandle() {
  return reinterpret_cast<Handle>(~uintptr_t{1});
}

// The first whole characters of the name that fit in 15 UTF-8 bytes, up to a NUL character.
void GiveNameToKernel(const char16_t* chars, size_t units) {
  uint8_t text[kKernelNameBytes + 1] = {};
  utf::Result r = utf::Utf16ToUtf8(chars, units, text, kKernelNameBytes, /*strict=*/false);
  text[r.units] = 0;
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(text), 0, 0, 0);
}

}  // namespace

uint32_t GetCurrentThreadId() {
  uint32_t id = t_thread_id;
  if (id == 0) [[unlikely]] {
    id = static_cast<uint32_t>(syscall(SYS_gettid));
    t_thread_id = id;
  }
  return id;
}

Handle GetCurrentThread() {
  return CurrentThreadPseudoHandle();
}

NTSTATUS NtQueryInformationThread(Handle thread, uint32_t info_class, void* buffer, uint32_t length,
                                  uint32_t* return_length) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::QueryInformationThread, &injected))
    return static_cast<NTSTATUS>(injected);
  if (info_class != ThreadNameInformation) return STATUS_INVALID_INFO_CLASS;
  if (thread != CurrentThreadPseudoHandle()) return STATUS_INVALID_HANDLE;
  const ThreadName& name = t_name;
  uint32_t needed = sizeof(THREAD_NAME_INFORMATION) + name.length;
  if (return_length != nullptr) *return_length = needed;
  if (length < needed) return STATUS_BUFFER_TOO_SMALL;
  if (buffer == nullptr) return STATUS_ACCESS_VIOLATION;
  auto* bytes = static_cast<unsigned char*>(buffer);
  THREAD_NAME_INFORMATION info;
  info.ThreadName.Length = name.length;
  info.ThreadName.MaximumLength = name.length;
  info.ThreadName.Buffer = reinterpret_cast<char16_t*>(bytes + sizeof info);
  std::memcpy(bytes, &info, sizeof info);
  if (name.length != 0) std::memcpy(bytes + sizeof info, name.chars, name.length);
  return STATUS_SUCCESS;
}

NTSTATUS NtSetInformationThread(Handle thread, uint32_t info_class, const void* info,
                                uint32_t length) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::SetInformationThread, &injected))
    return static_cast<NTSTATUS>(injected);
  if (info_class != ThreadNameInformation) return STATUS_INVALID_INFO_CLASS;
  if (thread != CurrentThreadPseudoHandle()) return STATUS_INVALID_HANDLE;
  if (length != sizeof(THREAD_NAME_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
  if (info == nullptr) return STATUS_ACCESS_VIOLATION;
  THREAD_NAME_INFORMATION record;
  std::memcpy(&record, info, sizeof record);
  const UNICODE_STRING& text = record.ThreadName;
  if ((text.Length & 1) != 0 || text.Length > text.MaximumLength ||
      (text.Buffer == nullptr && text.Length != 0))
    return STATUS_INVALID_PARAMETER;
  char16_t* copy = nullptr;
  if (text.Length != 0) {
    copy = static_cast<char16_t*>(std::malloc(text.Length));
    if (copy == nullptr) return STATUS_NO_MEMORY;
    std::memcpy(copy, text.Buffer, text.Length);
  }
  ThreadName& name = t_name;
  std::free(name.chars);
  name.chars = copy;
  name.length = text.Length;
  GiveNameToKernel(copy, text.Length / 2);
  return STATUS_SUCCESS;
}

NTSTATUS NtDelayExecution(Bool alertable, const int64_t* interval) {
  if (interval == nullptr || alertable != 0) return STATUS_INVALID_PARAMETER;
  if (*interval >= 0) return STATUS_SUCCESS;
  // 100-ns units; a relative sleep resumes after a signal with what was left of it.
  const uint64_t units = 0 - static_cast<uint64_t>(*interval);
  const uint64_t ns = units > UINT64_MAX / 100 ? UINT64_MAX : units * 100;
  timespec left = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&left, &left) != 0) {
  }
  return STATUS_SUCCESS;
}

}  // namespace platform
