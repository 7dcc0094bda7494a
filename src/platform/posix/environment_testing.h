// Internal to the POSIX backend, for tests only: a seam in GetEnvironmentVariableW, so that a
// test can change a variable between a caller's size query and its read, as another thread
// might; and a new copy of the process environment, so that a test can give the block a variable
// that only the C library's environment can hold (bytes that are not UTF-8).
#pragma once

namespace platform::posix {

// Called at the start of every GetEnvironmentVariableW, before the environment lock is taken (so
// the hook may call SetEnvironmentVariableW). Null (the default) means no call.
using EnvironmentReadHook = void (*)(void* context);

// Installs hook (or removes it, with null). Not for concurrent use with reads.
void SetEnvironmentReadHookForTesting(EnvironmentReadHook hook, void* context);

// Replaces the environment block with a new copy of the C library's environment, as taken at
// start: every change made through SetEnvironmentVariableW is gone.
void RetakeEnvironmentForTesting();

}  // namespace platform::posix
