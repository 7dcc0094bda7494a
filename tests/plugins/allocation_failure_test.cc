// Every heap allocation of a whole run with plugins, made to fail in turn: once (transient) and
// from then on (persistent). The run is HostMain with a fixture main plugin that creates and
// attaches a logger (which the host's log lines then reach), loads one secondary plugin,
// registers and finds interfaces, and reads the logger's records; each run in a child process of
// its own (plugin_sweep_child, laid out beside the fixtures as ryhost would be). Every run must end
// with a status, never a crash or a hang, with no allocation left behind; a run in which the
// failure fired must fail, with one exception: the version report recovers from a failed conversion
// of the version resource's text (tag "SA05") by reporting the fixed version numbers instead, so a
// single failure there may end in success (the persistent run must still fail). The PluginList's
// index by identity ("SA16") recovers always: without its table every lookup walks the list.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "tests/plugins/plugins_test_support.h"
#include "tests/support/run_program.h"

namespace ry::plugins_test {
namespace {

struct ChildResult {
  bool whole = false;  // the child ran to its report
  uint64_t status = 0;
  int fired = 0;
  int left = 0;
  std::string failed_tags;
  std::string text;
};

const std::vector<std::string> kScenario = {
    "--main",         "rycon",         "--plug",      "rybus",      "--fx-secondary",
    "--fx-self-find", "--fx-hold-bus", "--fx-logger", "--fx-quiet", "--fx-bus-quiet"};

ChildResult RunChild(const HostTree& tree, uint32_t nth, bool persistent) {
  // A hang ends with timeout's own status instead of blocking the sweep.
  std::vector<std::string> args = {"20", tree.program().string()};
  args.insert(args.end(), kScenario.begin(), kScenario.end());
  test::ProgramResult r =
      test::RunProgram("/usr/bin/timeout",
                       [&] {
                         std::vector<std::string> argv = {"/usr/bin/timeout"};
                         argv.insert(argv.end(), args.begin(), args.end());
                         return argv;
                       }(),
                       "",
                       {"RY_SWEEP_NTH=" + std::to_string(nth),
                        std::string("RY_SWEEP_PERSISTENT=") + (persistent ? "1" : "0")});
  ChildResult result;
  result.text = "exit " + std::to_string(r.exit_code) + ": " + r.out + r.err;
  if (r.exit_code != 0) return result;
  char tags[64] = {};
  result.whole = std::sscanf(r.out.c_str(), "status=0x%" SCNx64 " fired=%d left=%d failed=%63s",
                             &result.status, &result.fired, &result.left, tags) == 4;
  result.failed_tags = tags;
  return result;
}

bool IsFailureStatus(uint64_t status) {
  return (status >> 63) != 0;
}

// True when every tag in the comma-separated list is one of the log-record writer's: the thread
// name's buffer ("SA11"), the message ("SA14") and the record ("SA15"), or the plugin index's
// ("SA16"). The writer tells its caller nothing by design; a failure there costs that one record
// (the reader sees it missing), never the run. A failure of the index costs only speed.
bool OnlyRecoveringTags(const std::string& tags) {
  if (tags.empty() || tags == "-") return false;
  for (size_t at = 0; at < tags.size(); at += 5) {
    std::string tag = tags.substr(at, 4);
    if (tag != "SA11" && tag != "SA14" && tag != "SA15" && tag != "SA16") return false;
  }
  return true;
}

TEST(PluginAllocationFailure, EveryAllocationOfARunWithPluginsFailsCleanly) {
  HostTree tree(HostTree::Program{RY_SWEEP_CHILD},
                {{"fixture_main.dll", "rycon.dll"}, {"fixture_bus.dll", "rybus.dll"}});

  ChildResult clean = RunChild(tree, 0, false);
  ASSERT_TRUE(clean.whole) << clean.text;
  ASSERT_EQ(clean.status, 0u) << clean.text;
  ASSERT_EQ(clean.left, 0) << clean.text;

  uint32_t nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, 5000u);
    ChildResult once = RunChild(tree, nth, false);
    ASSERT_TRUE(once.whole) << "allocation " << nth << " failing once: " << once.text;
    EXPECT_EQ(once.left, 0) << "allocation " << nth << " failing once: " << once.text;
    if (!once.fired) {
      EXPECT_EQ(once.status, 0u) << once.text;
      break;
    }
    if (once.failed_tags != "SA05" && !OnlyRecoveringTags(once.failed_tags)) {
      EXPECT_TRUE(IsFailureStatus(once.status)) << "allocation " << nth << " (" << once.failed_tags
                                                << ") failed once and the run reported success";
    }

    ChildResult always = RunChild(tree, nth, true);
    ASSERT_TRUE(always.whole) << "allocations from " << nth << " failing: " << always.text;
    EXPECT_EQ(always.left, 0) << "allocations from " << nth << " failing: " << always.text;
    if (!OnlyRecoveringTags(always.failed_tags)) {
      EXPECT_TRUE(IsFailureStatus(always.status))
          << "allocations from " << nth << " (" << always.failed_tags
          << ") failed and the run reported success";
    }
  }
  // The scenario allocates for the plugins at all: far more than the bare start-up.
  EXPECT_GT(nth, 40u);
}

}  // namespace
}  // namespace ry::plugins_test
