#include "os/environment.h"

#include "platform/environment.h"
#include "platform/errors.h"
#include "runtime/allocator.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

const char16_t* CharsOf(const StringSpan* span) {
  return span != nullptr ? static_cast<const char16_t*>(span->chars) : nullptr;
}

// The status of a 0 from the platform's read: not found, its error (with
// ProcessEnvironmentReadError), or 0 for an empty value (no error).
Status StatusOfEmptyRead(uint32_t error) {
  if (error == platform::ERROR_ENVVAR_NOT_FOUND) return StatusVariableNotFound;
  if (error == platform::ERROR_SUCCESS) return StatusSuccess;
  RY_TRACE(ProcessEnvironmentReadError, error);
  return StatusFromWin32Error(error);
}

Status StatusOfFailedChange() {
  uint32_t error = platform::GetLastError();
  return error != platform::ERROR_SUCCESS ? StatusFromWin32Error(error) : StatusUnexpectedResult;
}

Status EmptyValue(StringObject** out, AllocTag tag) {
  StringSpan empty = {0, u""};
  Status status = CreateStringUtf16(&empty, out, tag);
  return IsFailure(status) ? StatusOutOfMemory : StatusSuccess;
}

}  // namespace

Status ReadEnvironmentVariable(void* /*context*/, const StringSpan* name, StringObject** out,
                               AllocTag tag) {
  *out = nullptr;
  const char16_t* chars = CharsOf(name);

  platform::SetLastError(0);
  uint32_t needed = platform::GetEnvironmentVariableW(chars, nullptr, 0);
  if (needed == 0) {
    Status status = StatusOfEmptyRead(platform::GetLastError());
    if (status == StatusSuccess) return EmptyValue(out, tag);
    RY_TRACE(ProcessEnvironmentSizeFailed, static_cast<uint64_t>(status));
    return status;
  }
  // needed is a 32-bit count, so needed * 2 bytes cannot overflow.

  for (int attempt = 0; attempt < kEnvironmentReadAttempts; ++attempt) {
    auto* buffer = static_cast<char16_t*>(AllocateMemory(uint64_t{needed} * 2, tag));
    if (buffer == nullptr) return StatusOutOfMemory;
    platform::SetLastError(0);
    uint32_t read = platform::GetEnvironmentVariableW(chars, buffer, needed);
    Status status = StatusSuccess;
    if (read == 0) {
      status = StatusOfEmptyRead(platform::GetLastError());
    } else if (read >= needed) {
      // It grew since the size was asked for; the buffer was not written. Ask again.
      FreeMemory(buffer);
      needed = read;
      continue;
    }
    if (IsFailure(status)) {
      RY_TRACE(ProcessEnvironmentReadFailed, static_cast<uint64_t>(status));
      FreeMemory(buffer);
      return status;
    }
    uint32_t length = 0;
    while (length < read && buffer[length] != 0) ++length;
    StringSpan value = {uint64_t{length} * 2, buffer};
    status = CreateStringUtf16(&value, out, tag);
    if (IsFailure(status)) {
      *out = nullptr;
      status = StatusOutOfMemory;
    }
    FreeMemory(buffer);
    return status;
  }
  RY_TRACE(ProcessEnvironmentReadFailed, static_cast<uint64_t>(StatusUnexpectedResult));
  return StatusUnexpectedResult;
}

Status WriteEnvironmentVariable(const StringSpan* name, const StringSpan* value) {
  // A missing value would remove the variable: that is DeleteEnvironmentVariable's job.
  if (value == nullptr || value->chars == nullptr) return StatusInvalidArgument;
  platform::SetLastError(0);
  if (platform::SetEnvironmentVariableW(CharsOf(name), CharsOf(value))) return StatusSuccess;
  return StatusOfFailedChange();
}

Status DeleteEnvironmentVariable(const StringSpan* name) {
  platform::SetLastError(0);
  if (platform::SetEnvironmentVariableW(CharsOf(name), nullptr)) return StatusSuccess;
  return StatusOfFailedChange();
}

}  // namespace ry
