#include "loader/module_loader.h"

#include "platform/errors.h"
#include "platform/modules.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// Room for the path of a refused trust-store entry in its trace message (longer ones are cut).
constexpr size_t kTrustEntryPathSize = 512;

Status StatusOfLastError(uint32_t error) {
  return error != platform::ERROR_SUCCESS ? StatusFromWin32Error(error) : StatusUnexpectedResult;
}

}  // namespace

Status LoadModule(const StringSpan* file, uint32_t flags, platform::HMODULE* out_handle,
                  uint64_t* out_size) {
  *out_handle = nullptr;
  if (out_size != nullptr) *out_size = 0;

  uint32_t load_flags = 0;
  if ((flags & kLoadSignedOnly) != 0) load_flags |= platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET;
  if ((flags & kLoadFromSystemFolder) != 0) load_flags |= platform::LOAD_LIBRARY_SEARCH_SYSTEM32;
  const char16_t* name = file != nullptr ? static_cast<const char16_t*>(file->chars) : nullptr;

  platform::HMODULE module = platform::LoadLibraryExW(name, nullptr, load_flags);
  if (module == nullptr) {
    uint32_t error = platform::GetLastError();
    if (error == platform::ERROR_INVALID_IMAGE_HASH) {
      char entry[kTrustEntryPathSize];
      platform::TrustRefusal refusal = platform::GetLoadTrustRefusal(entry, sizeof entry);
      if (refusal != platform::TrustRefusal::kNone)
        RY_TRACE(ModuleTrustStoreRefused, static_cast<const char*>(entry),
                 platform::TrustRefusalName(refusal));
      platform::SetLastError(error);
    }
    RY_TRACE(ModuleLoadFailed, name, error);
    return StatusOfLastError(error);
  }

  if (out_size != nullptr) {
    platform::MODULEINFO info{};
    if (!platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info,
                                           sizeof info)) {
      uint32_t error = platform::GetLastError();
      RY_TRACE(ModuleInformationFailed, error);
      platform::FreeLibrary(module);
      return StatusOfLastError(error);
    }
    *out_size = info.SizeOfImage;
  }
  *out_handle = module;
  return StatusSuccess;
}

void* FindExport(platform::HMODULE module, const char* name) {
  void* address = platform::GetProcAddress(module, name);
  if (address == nullptr) RY_TRACE(ModuleExportNotFound, name, platform::GetLastError());
  return address;
}

void ReportRefusedMapping(const char* file) {
  RY_TRACE(ModuleMappingRefused, file);
}

}  // namespace ry
