// Module loading: map a module file into the process, measure it, find its exports.
//
// A module is an ELF shared object (file names keep the ".dll" names the host uses). The file is
// opened once, without following a final symbolic link; with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET
// it is copied into a sealed in-memory file, the copy's signature is verified (signed_image.h)
// and the copy is what gets mapped, so nothing done to the file afterwards changes what runs.
// A module once loaded is never unloaded by the host; FreeLibrary exists for failure paths.
//
// Every function may be called from any thread. Failures set the calling thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/signed_image.h"
#include "platform/trusted_files.h"
#include "platform/types.h"

namespace platform {

// The module must be a signed image whose key is in the system folder's trust store. Once the
// signature policy is applied (hardening.h), every load is treated as if it had this flag.
inline constexpr uint32_t LOAD_LIBRARY_REQUIRE_SIGNED_TARGET = 0x80;
// A bare file name is looked up in the system folder only (system_folder.h); a name with a path
// separator or ".." is refused.
inline constexpr uint32_t LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800;

// What K32GetModuleInformation reports about a loaded module.
struct MODULEINFO {
  void* base;            // lowest address of the mapped image
  uint32_t SizeOfImage;  // bytes from base to the page-rounded end of the last loaded segment
  void* EntryPoint;      // the image's ELF entry address, or null when it has none
};
static_assert(sizeof(MODULEINFO) == 24);
static_assert(offsetof(MODULEINFO, base) == 0);
static_assert(offsetof(MODULEINFO, SizeOfImage) == 8);
static_assert(offsetof(MODULEINFO, EntryPoint) == 16);

// The pseudo-handle of the calling process; needs no closing.
Handle GetCurrentProcess();

// Loads the module named by file (NUL-terminated UTF-16). flags: 0 or a combination of the two
// constants above. reserved must be null.
//   A name with a '/' is a path (absolute, or relative to the current directory). A bare name is
//   looked up in the executable's folder, then in the system folder; with
//   LOAD_LIBRARY_SEARCH_SYSTEM32 in the system folder only. The current directory and search
//   paths of the environment are never consulted for a bare name.
// Returns the module's handle, the same one for a module that is already loaded (for a signed
// load: the same file with the same verified bytes), or null with the last error:
//   ERROR_INVALID_PARAMETER (87)   null or empty name, reserved not null, unknown flags, or a
//                                  name that is not bare with LOAD_LIBRARY_SEARCH_SYSTEM32
//   ERROR_MOD_NOT_FOUND (126)      no such file (or the name has no UTF-8 form), or a library the
//                                  module needs is missing
//   ERROR_PROC_NOT_FOUND (127)     a symbol the module imports is missing
//   ERROR_BAD_EXE_FORMAT (193)     not a regular file, or not a loadable ELF image for this machine
//   ERROR_INVALID_IMAGE_HASH (577) signature required and the image is unsigned, its signature
//                                  block is damaged or of the retired version, its key is not
//                                  trusted, the trust store itself is not trusted (see
//                                  GetLoadTrustRefusal), the signature is wrong or bytes follow
//                                  the block (see GetLoadSignatureRefusal); such an image is
//                                  never mapped
//   ERROR_CANT_RESOLVE_FILENAME    the name's last component is a symbolic link
//   others from the errno table (errors.h): access denied, out of memory, ...
// Fault injection: Service::LoadLibrary.
HMODULE LoadLibraryExW(const char16_t* file, Handle reserved, uint32_t flags);

// Why the calling thread's last LoadLibraryExW failed with ERROR_INVALID_IMAGE_HASH because the
// trust store is not trusted (trusted_files.h): the reason, and in path (size bytes, UTF-8,
// NUL-terminated, cut to fit) the trust folder or key file refused. kNone (and an empty path)
// when that load was refused for another reason or did not fail so.
TrustRefusal GetLoadTrustRefusal(char* path, size_t size);

// What the signature check of the calling thread's last LoadLibraryExW found, when that load
// failed with ERROR_INVALID_IMAGE_HASH: the check's result (never kValid then), the key id the
// image's block names (zero without a block) and, with kBytesAfterBlock, how many bytes follow
// the block. After any other outcome check is kValid and the rest zero.
struct SignatureRefusal {
  SignatureCheck check;
  uint8_t key_id[RY_SIGNATURE_KEY_ID_SIZE];
  uint64_t bytes_after_block;
};
void GetLoadSignatureRefusal(SignatureRefusal* out);

// Fills info for a module loaded by LoadLibraryExW (or the executable's own handle). size must be
// at least sizeof(MODULEINFO). Returns nonzero on success; otherwise 0 with the last error:
// ERROR_INVALID_HANDLE (process is not GetCurrentProcess()), ERROR_INVALID_PARAMETER (info null),
// ERROR_INSUFFICIENT_BUFFER (size too small), ERROR_MOD_NOT_FOUND (module unknown).
// Fault injection: Service::GetModuleInformation.
Bool K32GetModuleInformation(Handle process, HMODULE module, MODULEINFO* info, uint32_t size);

// The address of the export name (NUL-terminated) defined by module itself (not by a library it
// depends on), or null with the last error: ERROR_PROC_NOT_FOUND (127) when it has no such
// export, ERROR_INVALID_PARAMETER for a null name, ERROR_MOD_NOT_FOUND for an unknown module.
void* GetProcAddress(HMODULE module, const char* name);

// Drops one load of a module loaded by LoadLibraryExW; the module is unmapped with its last load.
// Returns nonzero on success, or 0 with ERROR_MOD_NOT_FOUND for a handle it did not hand out.
Bool FreeLibrary(HMODULE module);

}  // namespace platform
