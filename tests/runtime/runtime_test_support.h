// Helpers shared by the runtime tests: reading the statistics of a tag without claiming a slot,
// and the checks of a death-test child that reports through its exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "runtime/tag_stats.h"
#include "tests/support/fast_fail.h"

namespace ry::test {

// A copy of the tag's TagStats slot, or all zero (tag 0) when the tag has none.
inline TagStatsEntry TagSnapshot(AllocTag tag) {
  for (const TagStatsEntry& e : TagStats)
    if (e.tag == tag && tag != 0) return e;
  return {};
}

// For statements run in a death-test child: an empty problem exits 0, anything else is printed
// and exits 1, so EXPECT_EXIT(..., ExitedWithCode(0), "") shows what went wrong.
[[noreturn]] inline void ExitWith(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  std::fflush(stderr);
  std::_Exit(problem.empty() ? 0 : 1);
}

// Death tests re-run the binary for just that test, so each starts from a fresh runtime and
// threads of earlier tests do not meet a fork.
class RuntimeDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace ry::test
