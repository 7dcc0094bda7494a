// How a death-test child ended by the platform's fast-fail looks from its parent, on each system:
// POSIX ends it by SIGABRT after a line naming the code; Windows' fast-fail ends it with
// STATUS_STACK_BUFFER_OVERRUN as its exit code and prints nothing.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace ry::test {

// The predicate for EXPECT_EXIT: the child ended by fast-fail.
inline bool EndedByFastFail(int status) {
#if defined(_WIN32)
  constexpr uint32_t kStackBufferOverrun = 0xC0000409;
  return static_cast<uint32_t>(status) == kStackBufferOverrun;
#else
  return testing::KilledBySignal(SIGABRT)(status);
#endif
}

// The regular expression of what the child wrote for code: its fast-fail line where the
// platform writes one, and nothing at all where it writes none.
inline std::string FastFailPattern(uint32_t code) {
  if (!platform::kFastFailPrintsLine) return "^$";
  return "ryhost: fast-fail code " + std::to_string(code) + "([^0-9]|$)";
}

}  // namespace ry::test
