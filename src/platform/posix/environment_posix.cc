// The environment over getenv, setenv and unsetenv, serialised by one lock. The C library never
// frees the strings of replaced variables, so a value read by a caller that does not hold the
// lock (another library calling getenv) stays readable.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/posix/environment_testing.h"
#include "platform/common/utf_codec.h"
#include "platform/posix/errors_posix.h"

namespace platform {
namespace {

std::atomic<posix::EnvironmentReadHook> g_read_hook{nullptr};
std::atomic<void*> g_read_hook_context{nullptr};

std::mutex& EnvironmentLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: the environment outlives exit
  return *lock;
}

size_t Units(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// text in UTF-8, strictly; false when it holds an unpaired surrogate.
bool ToUtf8(const char16_t* text, std::string* out) {
  size_t units = Units(text);
  utf::Result need = utf::Utf16ToUtf8(text, units, nullptr, 0, /*strict=*/true);
  if (need.ill_formed) return false;
  out->resize(need.units);
  utf::Utf16ToUtf8(text, units, reinterpret_cast<uint8_t*>(out->data()), out->size(), true);
  return true;
}

// A name the environment can hold: not empty, no '='.
bool NameIsValid(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  for (const char16_t* p = name; *p != 0; ++p)
    if (*p == u'=') return false;
  return true;
}

template <typename T>
T Fail(uint32_t error, T result) {
  SetLastError(error);
  return result;
}

}  // namespace

void posix::SetEnvironmentReadHookForTesting(EnvironmentReadHook hook, void* context) {
  g_read_hook_context.store(context, std::memory_order_release);
  g_read_hook.store(hook, std::memory_order_release);
}

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
  if (posix::EnvironmentReadHook hook = g_read_hook.load(std::memory_order_acquire)) [[unlikely]]
    hook(g_read_hook_context.load(std::memory_order_acquire));
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::GetEnvironmentVariable, &error))
    return Fail(error, uint32_t{0});
  std::string utf8_name;
  if (!NameIsValid(name) || !ToUtf8(name, &utf8_name))
    return Fail(ERROR_INVALID_PARAMETER, uint32_t{0});
  std::lock_guard lock(EnvironmentLock());
  const char* value = getenv(utf8_name.c_str());
  if (value == nullptr) return Fail(ERROR_ENVVAR_NOT_FOUND, uint32_t{0});
  const auto* bytes = reinterpret_cast<const uint8_t*>(value);
  size_t length = std::strlen(value);
  size_t units = utf::Utf8ToUtf16(bytes, length, nullptr, 0, /*strict=*/false).units;
  if (units >= size) {
    // More than 4 GiB of characters cannot be asked for; such a value is not found here.
    if (units >= UINT32_MAX) return Fail(ERROR_ENVVAR_NOT_FOUND, uint32_t{0});
    return static_cast<uint32_t>(units + 1);
  }
  utf::Utf8ToUtf16(bytes, length, buffer, units, /*strict=*/false);
  buffer[units] = 0;
  return static_cast<uint32_t>(units);
}

Bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::SetEnvironmentVariable, &error))
    return Fail(error, Bool{0});
  if (!NameIsValid(name)) return Fail(ERROR_INVALID_PARAMETER, Bool{0});
  std::string utf8_name, utf8_value;
  if (!ToUtf8(name, &utf8_name)) return Fail(ERROR_NO_UNICODE_TRANSLATION, Bool{0});
  if (value != nullptr) {
    if (Units(value) > kMaxEnvironmentValue) return Fail(ERROR_FILENAME_EXCED_RANGE, Bool{0});
    if (!ToUtf8(value, &utf8_value)) return Fail(ERROR_NO_UNICODE_TRANSLATION, Bool{0});
  }
  std::lock_guard lock(EnvironmentLock());
  int result = value != nullptr ? setenv(utf8_name.c_str(), utf8_value.c_str(), 1)
                                : unsetenv(utf8_name.c_str());
  if (result != 0) return Fail(Win32ErrorFromErrno(errno), Bool{0});
  return 1;
}

}  // namespace platform
