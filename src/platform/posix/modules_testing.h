// Internal to the POSIX backend, for tests only: a seam in the signed load, to show that what
// happens to the file (or to the copy) once the copy exists cannot change what gets loaded.
#pragma once

namespace platform::posix {

// Called on the loading thread with the sealed copy's descriptor, after a signed module has been
// copied and sealed and before the copy is verified. Null (the default) means no call.
using SealedCopyHook = void (*)(int sealed_fd, void* context);

// Installs hook (or removes it, with null). Not for concurrent use with loads.
void SetSealedCopyHookForTesting(SealedCopyHook hook, void* context);

}  // namespace platform::posix
