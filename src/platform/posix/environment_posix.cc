// The host's environment block: a copy of the process environment taken at start, in UTF-16,
// read and changed only through these calls and under one lock. The C library's environment
// (what getenv reads, and what a program started with environ inherits) is never written: setenv
// reallocates the array that getenv walks without any lock, so a change made there while another
// library reads it can crash the process.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "platform/common/annotated_mutex.h"
#include "platform/common/utf_codec.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/posix/environment_testing.h"
#include "platform/posix/errors_posix.h"

extern char** environ;

namespace platform {
namespace {

std::atomic<posix::EnvironmentReadHook> g_read_hook{nullptr};
std::atomic<void*> g_read_hook_context{nullptr};

// Names to values, ordered by code unit (names are case-sensitive). The transparent comparator
// lets a lookup by a caller's text allocate nothing.
using Variables = std::map<std::u16string, std::u16string, std::less<>>;

std::u16string Utf16Of(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  std::u16string out(utf::Utf8ToUtf16(bytes, length, nullptr, 0, /*strict=*/false).units, u'\0');
  utf::Utf8ToUtf16(bytes, length, out.data(), out.size(), /*strict=*/false);
  return out;
}

// The C library's environment as it is now. Entries without '=' or with an empty name cannot be
// named through these calls and are left out; of a name given twice the first counts, as getenv
// reads it. Bytes that are not UTF-8 become U+FFFD for each ill-formed subpart.
Variables TakeProcessEnvironment() {
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || equals == *entry) continue;
    variables.emplace(Utf16Of(*entry, static_cast<size_t>(equals - *entry)),
                      Utf16Of(equals + 1, std::strlen(equals + 1)));
  }
  return variables;
}

struct EnvironmentBlock {
  locks::Mutex lock;
  Variables variables RY_GUARDED_BY(lock) = TakeProcessEnvironment();
};

EnvironmentBlock& Block() {
  // Never destroyed: the environment outlives exit and the static destructors.
  static EnvironmentBlock* block = new EnvironmentBlock;
  return *block;
}

// Taken while the process starts, before main and before any thread of the host runs.
[[maybe_unused]] const bool g_taken_at_start = (Block(), true);

size_t Units(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A name the environment can hold: not empty, no '='.
bool NameIsValid(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  for (const char16_t* p = name; *p != 0; ++p)
    if (*p == u'=') return false;
  return true;
}

// False when text holds an unpaired surrogate.
bool IsWellFormed(const char16_t* text, size_t units) {
  return !utf::Utf16ToUtf8(text, units, nullptr, 0, /*strict=*/true).ill_formed;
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

void posix::RetakeEnvironmentForTesting() {
  Variables taken = TakeProcessEnvironment();
  EnvironmentBlock& block = Block();
  locks::MutexLock<locks::Mutex> hold(&block.lock);
  block.variables.swap(taken);
}

uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
  if (posix::EnvironmentReadHook hook = g_read_hook.load(std::memory_order_acquire)) [[unlikely]]
    hook(g_read_hook_context.load(std::memory_order_acquire));
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::GetEnvironmentVariable, &error))
    return Fail(error, uint32_t{0});
  if (!NameIsValid(name)) return Fail(ERROR_INVALID_PARAMETER, uint32_t{0});
  std::u16string_view key(name, Units(name));
  if (!IsWellFormed(key.data(), key.size())) return Fail(ERROR_INVALID_PARAMETER, uint32_t{0});
  EnvironmentBlock& block = Block();
  locks::MutexLock<locks::Mutex> hold(&block.lock);
  auto found = block.variables.find(key);
  if (found == block.variables.end()) return Fail(ERROR_ENVVAR_NOT_FOUND, uint32_t{0});
  const std::u16string& value = found->second;
  if (value.size() >= size) {
    // More than 4 GiB of characters cannot be asked for; such a value is not found here.
    if (value.size() >= UINT32_MAX) return Fail(ERROR_ENVVAR_NOT_FOUND, uint32_t{0});
    return static_cast<uint32_t>(value.size() + 1);
  }
  std::copy(value.begin(), value.end(), buffer);
  buffer[value.size()] = 0;
  return static_cast<uint32_t>(value.size());
}

Bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value) {
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::SetEnvironmentVariable, &error))
    return Fail(error, Bool{0});
  if (!NameIsValid(name)) return Fail(ERROR_INVALID_PARAMETER, Bool{0});
  std::u16string_view key(name, Units(name));
  if (!IsWellFormed(key.data(), key.size())) return Fail(ERROR_NO_UNICODE_TRANSLATION, Bool{0});
  std::u16string_view text;
  if (value != nullptr) {
    text = std::u16string_view(value, Units(value));
    if (text.size() > kMaxEnvironmentValue) return Fail(ERROR_FILENAME_EXCED_RANGE, Bool{0});
    if (!IsWellFormed(text.data(), text.size())) return Fail(ERROR_NO_UNICODE_TRANSLATION, Bool{0});
  }
  EnvironmentBlock& block = Block();
  locks::MutexLock<locks::Mutex> hold(&block.lock);
  Variables& variables = block.variables;
  if (value == nullptr) {
    auto found = variables.find(key);
    if (found != variables.end()) variables.erase(found);
    return 1;
  }
  try {
    auto found = variables.find(key);
    if (found != variables.end())
      found->second.assign(text);
    else
      variables.emplace(std::u16string(key), std::u16string(text));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, Bool{0});
  }
  return 1;
}

}  // namespace platform
