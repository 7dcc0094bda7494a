// Resources: the system finds, loads and locks them; the version information is read by the
// platform's own parser (common to every backend), bounded by the size the system gives for the
// resource.
//
// VerQueryValueW takes only what LockResource gave: LoadResource records each resource's data and
// size (modules are never unloaded, so a record stays valid), and a block that is not one of
// them fails with ERROR_INVALID_PARAMETER, as the parser must never read past the resource.

#include "platform/resources.h"

#include "platform/common/version_info_tree.h"
#include "platform/win32/native_calls.h"

namespace platform {
namespace {

using win32::InjectedFailure;

struct Loaded {
  const void* data;
  uint32_t size;
};

constexpr int kMaxLoaded = 256;
::SRWLOCK g_loaded_lock = {};  // a free lock
Loaded g_loaded[kMaxLoaded];
int g_loaded_count = 0;

void Remember(const void* data, uint32_t size) {
  ::AcquireSRWLockExclusive(&g_loaded_lock);
  bool known = false;
  for (int i = 0; i < g_loaded_count; ++i) known = known || g_loaded[i].data == data;
  if (!known && g_loaded_count < kMaxLoaded) g_loaded[g_loaded_count++] = {data, size};
  ::ReleaseSRWLockExclusive(&g_loaded_lock);
}

bool SizeOf(const void* data, uint32_t* size) {
  ::AcquireSRWLockShared(&g_loaded_lock);
  bool found = false;
  for (int i = 0; i < g_loaded_count && !found; ++i) {
    if (g_loaded[i].data == data) {
      *size = g_loaded[i].size;
      found = true;
    }
  }
  ::ReleaseSRWLockShared(&g_loaded_lock);
  return found;
}

}  // namespace

HMODULE GetModuleHandleW(const char16_t* module_name) {
  return ::GetModuleHandleW(reinterpret_cast<const wchar_t*>(module_name));
}

HRSRC FindResourceExW(HMODULE module, uint16_t type, uint16_t name, uint16_t language) {
  if (InjectedFailure(fault::Service::FindResource)) return nullptr;
  ::HRSRC found = ::FindResourceExW(static_cast<::HMODULE>(module), MAKEINTRESOURCEW(type),
                                    MAKEINTRESOURCEW(name), language);
  return reinterpret_cast<HRSRC>(found);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (InjectedFailure(fault::Service::LoadResource)) return nullptr;
  if (resource == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* system_resource = reinterpret_cast<::HRSRC>(const_cast<ResourceNote*>(resource));
  ::HGLOBAL loaded = ::LoadResource(static_cast<::HMODULE>(module), system_resource);
  if (loaded == nullptr) return nullptr;
  // For a module's resource the loaded handle is the address of its data.
  Remember(loaded, ::SizeofResource(static_cast<::HMODULE>(module), system_resource));
  return reinterpret_cast<HGLOBAL>(loaded);
}

const void* LockResource(HGLOBAL resource) {
  if (InjectedFailure(fault::Service::LockResource)) return nullptr;
  if (resource == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return ::LockResource(reinterpret_cast<::HGLOBAL>(const_cast<ResourceData*>(resource)));
}

Bool VerQueryValueW(const void* block, const char16_t* sub_block, void** buffer, uint32_t* length) {
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (InjectedFailure(fault::Service::VerQueryValue)) return 0;
  uint32_t size = 0;
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr ||
      !SizeOf(block, &size)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  verinfo::Value value;
  uint32_t error = verinfo::QueryValue(static_cast<const uint8_t*>(block), size, sub_block, &value);
  if (error != ERROR_SUCCESS) {
    ::SetLastError(error);
    return 0;
  }
  *buffer = const_cast<uint8_t*>(value.data);
  *length = value.length;
  return 1;
}

}  // namespace platform
