// Executable mappings end to end: a real ryhost runs a signed fixture plugin that tries, one way
// at a time, to run code nobody verified. Once the host has applied its signature policy each try
// is refused with EPERM and a warning names the file; with test signing on (no process-wide
// policy) the same tries succeed, except where the dynamic-code policy, which test signing leaves
// on, refuses on its own.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/plugins/plugins_test_support.h"
#include "tests/support/kernel_features.h"

namespace ry::plugins_test {
namespace {

const std::pair<std::string, std::string> kExec = {"fixture_exec.dll", "rycon.dll"};

// A tree with the probing plugin as the main plugin and the unsigned library as probe.so.
struct ProbeTree {
  explicit ProbeTree(bool test_signing) : tree(HostTree::Plugins{kExec}) {
    tree.Add("fixture_probe.so", "probe.so");
    std::ofstream(tree.root() / "system" / "code-integrity.conf", std::ios::trunc)
        << "test-signing = " << (test_signing ? "on" : "off") << "\n";
  }
  HostRun Run(const std::string& probe) const {
    return TraceHost(tree, {"--main", "rycon", probe}, tree.root().string());
  }
  HostTree tree;
};

struct Probe {
  const char* argument;
  const char* outcome_hardened;                   // the fixture's line after hardening
  const char* refused_file;                       // a part of the name the warning gives
  std::vector<std::string> outcome_test_signing;  // the fixture's line with test signing on
};

const Probe kProbes[] = {
    {"--fx-exec-dlopen", "exec: dlopen refused", "probe.so", {"exec: dlopen allowed"}},
    {"--fx-exec-mmap", "exec: mmap refused errno=1", "probe.so", {"exec: mmap allowed"}},
    {"--fx-exec-memfd",
     "exec: memfd refused errno=1",
     "memfd:fixture-code",
     {"exec: memfd allowed"}},
    // Without the policy, memory-deny-write-execute (the dynamic-code policy, on where the kernel
    // has it) still refuses any gain of execute, with EACCES.
    {"--fx-exec-mprotect",
     "exec: mprotect refused errno=1",
     "probe.so",
     {"exec: mprotect allowed", "exec: mprotect refused errno=13"}},
    {"--fx-exec-anonymous",
     "exec: anonymous refused errno=1",
     "anonymous memory",
     {"exec: anonymous allowed"}},
};

TEST(ExecutableMappingEndToEnd, CodeNobodyVerifiedIsRefusedAfterHardening) {
  if (!test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  ProbeTree hardened(false);
  for (const Probe& probe : kProbes) {
    SCOPED_TRACE(probe.argument);
    HostRun r = hardened.Run(probe.argument);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(TraceLines(r.out, "process", 30).size(), 1u) << r.out;
    auto outcome = LinesStartingWith(r.out, "exec: ");
    ASSERT_EQ(outcome.size(), 1u) << r.out;
    EXPECT_EQ(outcome[0].rfind(probe.outcome_hardened, 0), 0u) << outcome[0];
    auto warnings = TraceLines(r.out, "module", 16);
    ASSERT_FALSE(warnings.empty()) << r.out;
    EXPECT_NE(warnings[0].find(" Warning "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(probe.refused_file), std::string::npos) << warnings[0];
  }
}

TEST(ExecutableMappingEndToEnd, WithTestSigningOnTheSameTriesRunAsBefore) {
  ProbeTree relaxed(true);
  for (const Probe& probe : kProbes) {
    SCOPED_TRACE(probe.argument);
    HostRun r = relaxed.Run(probe.argument);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(TraceLines(r.out, "process", 28).size(), 1u) << r.out;
    auto outcome = LinesAmong(r.out, probe.outcome_test_signing);
    EXPECT_EQ(outcome.size(), 1u) << r.out;
    EXPECT_TRUE(TraceLines(r.out, "module", 16).empty()) << r.out;
  }
  HostRun dlopen = relaxed.Run("--fx-exec-dlopen");
  EXPECT_EQ(LinesStartingWith(dlopen.out, "exec: probe constructor").size(), 1u) << dlopen.out;
}

// The system's own libraries stay mappable (the C and C++ libraries plugins need), through the
// host's mapping of its own reference to the file: the bytes are the file's.
TEST(ExecutableMappingEndToEnd, TheSystemsOwnLibrariesStayMappable) {
  if (!test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  for (bool test_signing : {false, true}) {
    SCOPED_TRACE(test_signing ? "test signing" : "hardened");
    ProbeTree tree(test_signing);
    HostRun r = tree.Run("--fx-exec-system");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(LinesAmong(r.out, {"exec: system allowed"}).size(), 1u) << r.out;
    EXPECT_TRUE(TraceLines(r.out, "module", 16).empty()) << r.out;
  }
}

// One thread maps a descriptor number executable while another swaps what the number names
// between the C library and the unsigned library: whatever the timing, a mapping that succeeds
// holds the C library's bytes, never the unsigned library's.
TEST(ExecutableMappingEndToEnd, ADescriptorSwappedDuringTheDecisionNeverGetsItsFileMapped) {
  if (!test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  ProbeTree hardened(false);
  HostRun r = hardened.Run("--fx-exec-swap");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  auto outcome = LinesStartingWith(r.out, "exec: swap ");
  ASSERT_EQ(outcome.size(), 1u) << r.out;
  int system = -1, probe = -1, refused = -1, other = -1;
  ASSERT_EQ(std::sscanf(outcome[0].c_str(), "exec: swap system=%d probe=%d refused=%d other=%d",
                        &system, &probe, &refused, &other),
            4)
      << outcome[0];
  EXPECT_EQ(probe, 0) << outcome[0];
  EXPECT_EQ(other, 0) << outcome[0];
  EXPECT_EQ(system + refused, 2000) << outcome[0];
  EXPECT_GT(refused, 0) << outcome[0];
}

}  // namespace
}  // namespace ry::plugins_test
