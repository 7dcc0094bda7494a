// The system folder on POSIX: "system/" beside the real path of the executable.

#include "platform/posix/system_folder_posix.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/system_folder_testing.h"

#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <deque>

#include "platform/common/utf_codec.h"
#include "platform/errors.h"
#include "platform/system_folder.h"
#include "platform/trusted_files.h"

namespace platform {
namespace posix {
namespace {

// Never returns null: a failure is recorded in error with both paths left empty. GetFolders keeps
// whatever comes back, so a failure here is not retried.
Folders* MakeFolders() {
  auto* folders = new Folders{};
  char* real = realpath("/proc/self/exe", nullptr);
  if (real == nullptr) {
    folders->error = Win32ErrorFromErrno(errno);
    return folders;
  }
  std::string path(real);
  free(real);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folders->error = ERROR_PATH_NOT_FOUND;
    return folders;
  }
  // "/opt/app/host" gives "/opt/app" and "/opt/app/system"; for an executable directly in the
  // root, "/host", the folder is empty and the system folder "/system".
  folders->executable = path.substr(0, slash);
  folders->system = folders->executable + "/system";
  folders->executable_owner = ExecutableOwner();
  return folders;
}

std::atomic<const Folders*> g_test_folders{nullptr};

}  // namespace

// The static's initialization runs once even when threads race for it, and its object is never
// deleted, so the reference holds through process exit.
const Folders& GetFolders() {
  if (const Folders* test = g_test_folders.load(std::memory_order_acquire)) return *test;
  static const Folders* folders = MakeFolders();
  return *folders;
}

void SetSystemFolderForTesting(const char* path) {
  if (path == nullptr) {
    g_test_folders.store(nullptr, std::memory_order_release);
    return;
  }
  // Kept for the life of the process: a caller may still hold the folders given out before.
  static auto* given_out = new std::deque<Folders>;
  // Copies the folders now in force, error included, and replaces only the system path. A deque's
  // push_back leaves its existing elements in place, so earlier references survive.
  given_out->push_back(GetFolders());
  given_out->back().system = path;
  // Published only after the entry is complete; the release pairs with the acquire in GetFolders.
  g_test_folders.store(&given_out->back(), std::memory_order_release);
}

}  // namespace posix

// Success returns the length without the terminator, a short or null buffer the size with it: for
// "/opt/app/system", size 16 returns 15 and size 15 returns 16, writing nothing.
uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) {
  const posix::Folders& folders = posix::GetFolders();
  if (folders.error != 0) {
    SetLastError(folders.error);
    return 0;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(folders.system.data());
  utf::Result needed = utf::Utf8ToUtf16(bytes, folders.system.size(), nullptr, 0, false);
  if (needed.units + 1 > size || buffer == nullptr) return static_cast<uint32_t>(needed.units + 1);
  utf::Utf8ToUtf16(bytes, folders.system.size(), buffer, needed.units, false);
  buffer[needed.units] = u'\0';
  return static_cast<uint32_t>(needed.units);
}

}  // namespace platform
