// What the kernel the tests run on lets a process do, for tests that depend on it.
#pragma once

namespace ry::test {

// True when a process here may supervise its executable mappings as the signature policy does:
// install a seccomp filter with a user-notification listener, take a thread's descriptor with
// pidfd_getfd and compare address spaces with kcmp. Asked once, in a child process. On Windows the
// system applies the signature policy itself, so the answer is always yes.
#if defined(_WIN32)
inline bool KernelSupervisesMappings() { return true; }
#else
bool KernelSupervisesMappings();
#endif

}  // namespace ry::test
