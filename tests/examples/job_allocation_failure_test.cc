// Every heap allocation of the whole example job (ryhost --main rycon --plug rybus --plug rycomms)
// made to fail in turn: once (transient) and from then on (persistent). Each run is the host's
// main sequence in plugin_sweep_child, laid out as ryhost beside the example plugins, so what it
// reports is what the process would exit with: the host exits with 0 for a status that is not a
// failure and never with 0 for a failure.
//
// Every run must end, never crash or hang, and leave no allocation behind. A run in which the
// fault fired must fail, unless the fault hit a path that recovers:
//   - the log-record writer (the thread name's buffer "SA11", the message "SA14", the record
//     "SA15"): by design it tells the writer nothing; the run loses that one record only;
//   - the PluginList's index by identity ("SA16"): without its table lookups walk the list;
//   - the version report's conversion of the version text ("SA05"), once: it falls back to the
//     fixed version numbers (a persistent fault makes the fallback fail too).
// Work that is lost anywhere else (a message rycomms cannot make or publish, a plugin that does
// not load) must show in the run's status, and never as a usage error (exit status 2): the
// command line was right.

#if RY_HAVE_RYCON

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/examples/examples_test_support.h"
#include "tests/support/run_program.h"

namespace ry::examples_test {
namespace {

const std::vector<std::string> kJob = {"--main", "rycon", "--plug", "rybus", "--plug", "rycomms"};

struct ChildResult {
  bool whole = false;  // the child ran to its report
  uint64_t status = 0;
  int fired = 0;
  int left = 0;
  std::string failed_tags;
  std::string text;
};

ChildResult RunJob(const HostTree& tree, uint32_t nth, bool persistent) {
  // A hang ends with timeout's own status instead of blocking the sweep.
  std::vector<std::string> argv = {"/usr/bin/timeout", "20", tree.host().string()};
  argv.insert(argv.end(), kJob.begin(), kJob.end());
  test::ProgramResult r =
      test::RunProgram(argv[0], argv, "",
                       {"RY_SWEEP_NTH=" + std::to_string(nth),
                        std::string("RY_SWEEP_PERSISTENT=") + (persistent ? "1" : "0")});
  ChildResult result;
  result.text = "exit " + std::to_string(r.exit_code) + ":\n" + r.out + r.err;
  if (r.exit_code != 0) return result;
  // rycon's lines come first on standard output; the child's report is the last line.
  std::vector<std::string> report = LinesStartingWith(r.out, "status=0x");
  if (report.size() != 1) return result;
  char tags[64] = {};
  result.whole = std::sscanf(report[0].c_str(), "status=0x%" SCNx64 " fired=%d left=%d failed=%63s",
                             &result.status, &result.fired, &result.left, tags) == 4;
  result.failed_tags = tags;
  return result;
}

bool IsFailureStatus(uint64_t status) {
  return (status >> 63) != 0;
}

constexpr uint64_t kStatusInvalidArgument = 0x8000000200000000ull;

// True when every tag of the comma-separated list is in allowed.
bool OnlyTags(const std::string& tags, const std::vector<std::string>& allowed) {
  if (tags.empty() || tags == "-") return false;
  for (size_t at = 0; at < tags.size(); at += 5) {
    std::string tag = tags.substr(at, 4);
    if (std::find(allowed.begin(), allowed.end(), tag) == allowed.end()) return false;
  }
  return true;
}

const std::vector<std::string> kRecoversAlways = {"SA11", "SA14", "SA15", "SA16"};
const std::vector<std::string> kRecoversOnce = {"SA11", "SA14", "SA15", "SA16", "SA05"};

TEST(JobAllocationFailure, EveryFaultThatCostsWorkFailsTheRun) {
  HostTree tree(ExamplePlugins(), RY_SWEEP_CHILD);

  ChildResult clean = RunJob(tree, 0, false);
  ASSERT_TRUE(clean.whole) << clean.text;
  ASSERT_EQ(clean.status, 0u) << clean.text;
  ASSERT_EQ(clean.left, 0) << clean.text;

  uint32_t nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, 5000u);
    ChildResult once = RunJob(tree, nth, false);
    ASSERT_TRUE(once.whole) << "allocation " << nth << " failing once: " << once.text;
    EXPECT_EQ(once.left, 0) << "allocation " << nth << " failing once: " << once.text;
    if (!once.fired) {
      EXPECT_EQ(once.status, 0u) << once.text;
      break;
    }
    if (!OnlyTags(once.failed_tags, kRecoversOnce)) {
      EXPECT_TRUE(IsFailureStatus(once.status)) << "allocation " << nth << " (" << once.failed_tags
                                                << ") failed once and the run reported success:\n"
                                                << once.text;
    }

    EXPECT_NE(once.status, kStatusInvalidArgument)
        << "allocation " << nth << " (" << once.failed_tags << ") failed once:\n"
        << once.text;

    ChildResult always = RunJob(tree, nth, true);
    ASSERT_TRUE(always.whole) << "allocations from " << nth << " failing: " << always.text;
    EXPECT_EQ(always.left, 0) << "allocations from " << nth << " failing: " << always.text;
    if (!OnlyTags(always.failed_tags, kRecoversAlways)) {
      EXPECT_TRUE(IsFailureStatus(always.status))
          << "allocations from " << nth << " (" << always.failed_tags
          << ") failed and the run reported success:\n"
          << always.text;
    }
    EXPECT_NE(always.status, kStatusInvalidArgument)
        << "allocations from " << nth << " (" << always.failed_tags << ") failed:\n"
        << always.text;
    if (testing::Test::HasFailure()) break;
  }
  // The job allocates for three plugins, their messages and records: far more than the host's
  // bare start-up.
  EXPECT_GT(nth, 40u);
}

}  // namespace
}  // namespace ry::examples_test

#endif  // RY_HAVE_RYCON
