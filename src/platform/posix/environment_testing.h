// Internal to the POSIX backend, for tests only: a seam in GetEnvironmentVariableW, so that a
// test can change a variable between a caller's size query and its read, as another thread
// might.
#pragma once

namespace platform::posix {

// Called at the start of every GetEnvironmentVariableW, before the environment lock is taken (so
// the hook may call SetEnvironmentVariableW). Null (the default) means no call.
using EnvironmentReadHook = void (*)(void* context);

// Installs hook (or removes it, with null). Not for concurrent use with reads.
void SetEnvironmentReadHookForTesting(EnvironmentReadHook hook, void* context);

}  // namespace platform::posix
