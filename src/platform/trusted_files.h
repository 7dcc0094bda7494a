// Trusted files: the trust store of signed modules and the code-integrity options are believed
// only when nobody but root and the owner of the executable could have put them there.
//
// A trusted folder or file is owned by root or by the given owner, is writable by neither group
// nor others, and is not a symbolic link. Each is opened without following a final symbolic link
// and checked with fstat on the opened descriptor, so what was checked is what is read. Pure
// functions of the file system; any thread. On failure nothing stays open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Why a folder or file of the trust store or the options file was not trusted.
enum class TrustRefusal : uint32_t {
  kNone,              // trusted (or simply absent: the caller decides what absence means)
  kSymbolicLink,      // the folder or file is a symbolic link
  kForeignOwner,      // owned by neither root nor the executable's owner
  kWritableByOthers,  // writable by its group or by others
};

// A short English reason for a trace message or a tool ("is a symbolic link", ...).
const char* TrustRefusalName(TrustRefusal refusal);

// The owner of the running executable (/proc/self/exe), or 0 (root) when it cannot be read.
uint32_t ExecutableOwner();

// Opens the folder path for reading its entries: a descriptor, or -1 with *refusal set when the
// folder is untrusted, or left kNone when it is missing or cannot be opened (errno says why).
int OpenTrustedFolder(const char* path, uint32_t owner, TrustRefusal* refusal);

// Opens the regular file name in folder (a descriptor, or AT_FDCWD with a path) for reading:
// a descriptor, or -1 with *refusal as for OpenTrustedFolder. A file that is no regular file is
// refused with errno EINVAL and *refusal kNone.
int OpenTrustedFileAt(int folder, const char* name, uint32_t owner, TrustRefusal* refusal);

}  // namespace platform
