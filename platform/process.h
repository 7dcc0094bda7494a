// Process services: the process parameters, exit and fast-fail.
#pragma once

#include <cstdint>

namespace platform {

// UTF-16 text with its length in bytes; the characters are followed by a 16-bit 0.
struct UnicodeText {
  const char16_t* buffer;
  uint64_t length;  // bytes, terminator excluded
};

// What the host reads from its process parameters block.
struct ProcessParameters {
  // The command line, built from the argv the kernel gave so that the host's splitter gives back
  // exactly those arguments. Empty for an exec with an empty argv.
  UnicodeText CommandLine;
  // The real path of the executable.
  UnicodeText ImagePathName;
};

// The kernel's id of the current process. Any thread may call it.
uint32_t GetCurrentProcessId();

// Built once, on first use; valid for the life of the process. Thread-safe.
const ProcessParameters& GetProcessParameters();

#if defined(_WIN32)
// The path separator the host splits paths at.
inline constexpr char16_t kPathSeparator = u'\\';

// Ends the process with code as its exit code: Windows keeps all 32 bits.
[[noreturn]] void ExitProcess(uint32_t code);

// The exit code ExitProcess gives for a code, as a parent reads it.
inline constexpr int ExitStatusOf(uint32_t code) {
  return static_cast<int>(code);
}

// True where an exit code keeps all 32 bits of the code (Windows); false where it keeps 8 (POSIX).
inline constexpr bool kExitCodeKeepsAllBits = true;
#else
// The path separator the host splits paths at.
inline constexpr char16_t kPathSeparator = u'/';

// Ends the process with exit status 0 for 0, else code & 0xFF, or 1 when those bits are 0.
[[noreturn]] void ExitProcess(uint32_t code);

// The 8-bit exit status ExitProcess gives for a code.
inline constexpr int ExitStatusOf(uint32_t code) {
  if (code == 0) return 0;
  return (code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1;
}

inline constexpr bool kExitCodeKeepsAllBits = false;
#endif

// Fast-fail codes the host uses.
inline constexpr uint32_t FAST_FAIL_FATAL_APP_EXIT = 7;
inline constexpr uint32_t FAST_FAIL_CORRUPT_LIST_ENTRY = 3;
inline constexpr uint32_t FAST_FAIL_INVALID_ARG = 5;
inline constexpr uint32_t FAST_FAIL_INVALID_REFERENCE_COUNT = 14;
inline constexpr uint32_t FAST_FAIL_RANGE_CHECK_FAILURE = 8;
inline constexpr uint32_t FAST_FAIL_HEAP_METADATA_CORRUPTION = 50;

// Ends the process at once with no clean-up. POSIX: one line naming the code on standard error
// ("ryhost: fast-fail code N"), then SIGABRT. Windows: the system's fast-fail, which prints
// nothing and ends the process with STATUS_STACK_BUFFER_OVERRUN (the code goes to the error
// report).
[[noreturn]] void FastFail(uint32_t code);

// True where a fast-fail writes its line to standard error (POSIX).
#if defined(_WIN32)
inline constexpr bool kFastFailPrintsLine = false;
#else
inline constexpr bool kFastFailPrintsLine = true;
#endif

}  // namespace platform
