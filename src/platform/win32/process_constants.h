// The Windows backend's process constants, which the interface (platform/process.h) gives out.
#pragma once

#include <cstdint>

namespace platform {

// The path separator the host splits paths at.
inline constexpr char16_t kPathSeparator = u'\\';

// The exit code ExitProcess gives for a code, as a parent reads it: Windows keeps all 32 bits.
inline constexpr int ExitStatusOf(uint32_t code) {
  return static_cast<int>(code);
}
inline constexpr bool kExitCodeKeepsAllBits = true;

// FastFail is the system's fast-fail instruction, which writes nothing: the process ends with
// STATUS_STACK_BUFFER_OVERRUN and the code goes to the system's error report.
inline constexpr bool kFastFailPrintsLine = false;

}  // namespace platform
