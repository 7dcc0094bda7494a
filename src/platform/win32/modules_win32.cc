// Module loading: the system's loader. The signature policy, the code-integrity options and
// LOAD_LIBRARY_REQUIRE_SIGNED_TARGET are the system's, so the flags pass through as they are and
// the system decides what is validly signed; there is no trust store of the platform's own.

#include "platform/modules.h"

#include "platform/win32/native_calls.h"

namespace platform {

static_assert(sizeof(platform::MODULEINFO) == sizeof(::MODULEINFO));
static_assert(offsetof(platform::MODULEINFO, base) == offsetof(::MODULEINFO, lpBaseOfDll));
static_assert(offsetof(platform::MODULEINFO, SizeOfImage) == offsetof(::MODULEINFO, SizeOfImage));
static_assert(offsetof(platform::MODULEINFO, EntryPoint) == offsetof(::MODULEINFO, EntryPoint));

Handle GetCurrentProcess() {
  return ::GetCurrentProcess();
}

HMODULE LoadLibraryExW(const char16_t* file, Handle reserved, uint32_t flags) {
  if (win32::InjectedFailure(fault::Service::LoadLibrary)) return nullptr;
  return ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(file), win32::SystemHandle(reserved),
                          flags);
}

TrustRefusal GetLoadTrustRefusal(char* path, size_t size) {
  // The system's signature checks have no store of the platform's to refuse.
  if (path != nullptr && size > 0) path[0] = '\0';
  return TrustRefusal::kNone;
}

void GetLoadSignatureRefusal(SignatureRefusal* out) {
  // The system's loader reports only its error; the reason stays with the system's own tools.
  *out = SignatureRefusal{};
}

const char* TrustRefusalName(TrustRefusal refusal) {
  return refusal == TrustRefusal::kNone ? "trusted" : "is not trusted";
}

Bool K32GetModuleInformation(Handle process, HMODULE module, platform::MODULEINFO* info,
                             uint32_t size) {
  if (win32::InjectedFailure(fault::Service::GetModuleInformation)) return 0;
  return ::K32GetModuleInformation(win32::SystemHandle(process), static_cast<::HMODULE>(module),
                                   reinterpret_cast<::MODULEINFO*>(info), size);
}

void* GetProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<::HMODULE>(module), name));
}

Bool FreeLibrary(HMODULE module) {
  return ::FreeLibrary(static_cast<::HMODULE>(module));
}

}  // namespace platform
