// Internal to the POSIX backend, for tests only: a seam in the system folder's location.
#pragma once

namespace platform::posix {

// GetFolders reports path (UTF-8) as the system folder, or the real one again with null. The
// folders given out before stay valid. Not for use concurrent with GetFolders.
void SetSystemFolderForTesting(const char* path);

}  // namespace platform::posix
