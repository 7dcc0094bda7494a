// Process services: the process parameters, exit and fast-fail.
#pragma once

#include <cstdint>

// The backend's values: the path separator, the width of an exit status, the fast-fail message.
#if defined(_WIN32)
#include "platform/win32/process_constants.h"
#else
#include "platform/posix/process_constants.h"
#endif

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

// Ends the process with the exit status ExitStatusOf(code) (the backend's).
[[noreturn]] void ExitProcess(uint32_t code);

// Fast-fail codes the host uses.
inline constexpr uint32_t FAST_FAIL_FATAL_APP_EXIT = 7;
inline constexpr uint32_t FAST_FAIL_CORRUPT_LIST_ENTRY = 3;
inline constexpr uint32_t FAST_FAIL_INVALID_ARG = 5;
inline constexpr uint32_t FAST_FAIL_INVALID_REFERENCE_COUNT = 14;
inline constexpr uint32_t FAST_FAIL_RANGE_CHECK_FAILURE = 8;
inline constexpr uint32_t FAST_FAIL_HEAP_METADATA_CORRUPTION = 50;

// Ends the process at once with no clean-up: one line naming the code on standard error
// (kFastFailMessage), then the backend's abnormal end.
[[noreturn]] void FastFail(uint32_t code);

}  // namespace platform
