// The platform's system folder: "system/" beside the real path of the executable. It holds the
// platform's own modules ("bcryptprimitives.dll"), the trust store of public keys for signed
// modules ("trust/") and the code-integrity options ("code-integrity.conf").
//
// Its place is fixed by the executable alone: never the current directory, never a search path,
// never taken from the environment. Thread-safe; the folder's path is worked out once.
#pragma once

#include <cstdint>

namespace platform {

// Writes the system folder's path (UTF-16, no trailing separator) and a terminating 0 into
// buffer, which holds size characters. Returns the path's length in characters without the
// terminator when it fits; otherwise writes nothing and returns the size needed including the
// terminator. Returns 0 with the last error when the executable's path cannot be read.
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size);

// File and folder names inside the system folder.
inline constexpr char kTrustFolderName[] = "trust";
inline constexpr char kCodeIntegrityFileName[] = "code-integrity.conf";

}  // namespace platform
