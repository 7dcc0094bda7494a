// The environment: the system's own variables, behind the fault hooks. The system keeps names
// case-insensitive; the platform's other checks are made here first.

#include "platform/environment.h"

#include <atomic>

#include "platform/posix/environment_testing.h"

#include "platform/win32/native_calls.h"

namespace platform {
namespace {

bool NameIsValid(const char16_t* name) {
  if (name == nullptr || name[0] == u'\0') return false;
  for (const char16_t* c = name; *c != u'\0'; ++c)
    if (*c == u'=') return false;
  return true;
}

// True when text holds an unpaired surrogate.
bool HasUnpairedSurrogate(const char16_t* text) {
  for (const char16_t* c = text; *c != u'\0'; ++c) {
    if (*c >= 0xD800 && *c <= 0xDBFF) {
      if (c[1] < 0xDC00 || c[1] > 0xDFFF) return true;
      ++c;
    } else if (*c >= 0xDC00 && *c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

size_t Units(const char16_t* text) {
  size_t n = 0;
  while (text[n] != u'\0') ++n;
  return n;
}

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// The tests' seam (environment_testing.h), shared with the POSIX backend.
std::atomic<posix::EnvironmentReadHook> g_read_hook{nullptr};
std::atomic<void*> g_read_hook_context{nullptr};

}  // namespace

void posix::SetEnvironmentReadHookForTesting(EnvironmentReadHook hook, void* context) {
  g_read_hook_context.store(context, std::memory_order_release);
  g_read_hook.store(hook, std::memory_order_release);
}

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
  if (posix::EnvironmentReadHook hook = g_read_hook.load(std::memory_order_acquire)) [[unlikely]]
    hook(g_read_hook_context.load(std::memory_order_acquire));
  if (win32::InjectedFailure(fault::Service::GetEnvironmentVariable)) return 0;
  if (!NameIsValid(name) || HasUnpairedSurrogate(name)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The system leaves the last error as it was when the value is found and fits.
  return ::GetEnvironmentVariableW(Wide(name), reinterpret_cast<wchar_t*>(buffer), size);
}

Bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
  if (win32::InjectedFailure(fault::Service::SetEnvironmentVariable)) return 0;
  if (!NameIsValid(name)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (HasUnpairedSurrogate(name) || (value != nullptr && HasUnpairedSurrogate(value))) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Refused rather than cut: the system would keep only what fits.
  if (value != nullptr && Units(value) > kMaxEnvironmentValue) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (::SetEnvironmentVariableW(Wide(name), value != nullptr ? Wide(value) : nullptr)) return 1;
  // Removing a name that is not defined succeeds, as the platform's contract says.
  if (value == nullptr && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return 1;
  return 0;
}

}  // namespace platform
