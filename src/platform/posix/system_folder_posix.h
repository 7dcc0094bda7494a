// Internal to the POSIX backend: the executable's folder and the system folder as UTF-8 paths.
#pragma once

#include <cstdint>
#include <string>

namespace platform::posix {

struct Folders {
  uint32_t error;             // 0, or the Win32 error that kept the paths from being known
  std::string executable;     // folder of the real path of /proc/self/exe, no trailing '/'
  std::string system;         // executable + "/system"
  uint32_t executable_owner;  // owner of the executable: besides root, the trusted owner of
                              // the trust store and the options file
};

// Worked out once, on first use; valid for the life of the process. Thread-safe.
const Folders& GetFolders();

}  // namespace platform::posix
