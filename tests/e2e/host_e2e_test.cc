// The ryhost executable end to end: its version report through rytrace, the argument rules of
// "--version", an empty argv, and a system folder without its module.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = RY_BIN;

struct Result {
  int exit_status;     // -1 when a signal ended it
  std::string output;  // standard output, then standard error
};

Result RunProgram(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& cwd = "") {
  ry::test::ProgramResult r = ry::test::RunProgram(program, argv, cwd);
  return {r.exit_code, r.out + r.err};
}

Result Traced(const std::string& ryhost, const std::vector<std::string>& args,
              const std::string& level = "5", const std::string& cwd = "") {
  std::vector<std::string> argv = {kBin + "/rytrace", "run", "--level", level, "--", ryhost};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv[0], argv, cwd);
}

// Messages of a component and number in rytrace's output ("... host 24: text").
std::vector<std::string> Lines(const std::string& output, const std::string& component,
                               int number) {
  std::vector<std::string> lines;
  const std::string key = " " + component + " " + std::to_string(number) + ": ";
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (line.find(key) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

const std::string kRyhost = kBin + "/ryhost";

TEST(HostEndToEnd, VersionIsReportedThroughTheTraceAndTheRunSucceeds) {
  Result r = Traced(kRyhost, {"--version"});
  EXPECT_EQ(r.exit_status, 0) << r.output;
  auto version = Lines(r.output, "host", 24);
  ASSERT_EQ(version.size(), 1u) << r.output;
  EXPECT_NE(version[0].find(std::string("Version ") + RY_VERSION), std::string::npos) << version[0];
  EXPECT_EQ(Lines(r.output, "host", 18).size(), 1u);
  auto result = Lines(r.output, "host", 26);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_NE(result[0].find("0x0000000000000000"), std::string::npos);

  // The teardown of a clean run lists the four built-in types once each and no leak.
  auto types = Lines(r.output, "object", 15);
  EXPECT_EQ(types.size(), 4u) << r.output;
  for (const char* name : {"Type:", "Alloc:", "StringUTF8:", "StringUTF16:"}) {
    int seen = 0;
    for (const auto& line : types)
      seen += line.find(std::string("Type ") + name) != std::string::npos;
    EXPECT_EQ(seen, 1) << name;
  }
  EXPECT_TRUE(Lines(r.output, "object", 16).empty()) << r.output;
  EXPECT_TRUE(Lines(r.output, "statistics", 15).empty()) << r.output;
  EXPECT_FALSE(Lines(r.output, "statistics", 16).empty());
}

TEST(HostEndToEnd, VersionArgumentMatchesOnlyExactlyAndOnce) {
  struct Case {
    std::vector<std::string> args;
    size_t version_messages;
  };
  const Case cases[] = {
      {{"--main", "rycon", "--version"}, 1},
      {{"--version", "--version"}, 1},
      {{"x", "--version", "y"}, 1},
      {{"--VERSION"}, 0},
      {{"--versionx"}, 0},
      {{"\"--version\""}, 0},  // an argument that holds the quotes themselves
      {{"-version"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Result r = Traced(kRyhost, c.args);
    EXPECT_EQ(Lines(r.output, "host", 24).size(), c.version_messages) << r.output;
  }
}

TEST(HostEndToEnd, HostMessagesFollowTheLevel) {
  Result r = Traced(kRyhost, {"--version"}, "3");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(Lines(r.output, "host", 18).empty());
  EXPECT_TRUE(Lines(r.output, "host", 26).empty());
  EXPECT_TRUE(Lines(r.output, "host", 24).empty());  // information is above warning
}

TEST(HostEndToEnd, EmptyArgvEndsWithUnexpectedResult) {
  Result r = RunProgram(kRyhost, {});
  EXPECT_EQ(r.exit_status, 8) << r.output;    // StatusUnexpectedResult exits with 0x80000008
  EXPECT_TRUE(r.output.empty()) << r.output;  // the host prints nothing
}

class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/ryhost-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~TempTree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(HostEndToEnd, MissingSystemModuleFailsTheStartUpAndStillTearsDown) {
  // An installed copy whose system folder lacks "bcryptprimitives.dll", with copies of it beside
  // the executable and in the current directory: neither may be used.
  TempTree tree;
  fs::path bin = tree.root() / "bin";
  fs::create_directories(bin / "system");
  fs::copy_file(kRyhost, bin / "ryhost");
  fs::copy(kBin + "/system/trust", bin / "system" / "trust", fs::copy_options::recursive);
  fs::copy_file(kBin + "/system/code-integrity.conf", bin / "system" / "code-integrity.conf");
  fs::copy_file(kBin + "/system/bcryptprimitives.dll", bin / "bcryptprimitives.dll");
  fs::copy_file(kBin + "/system/bcryptprimitives.dll", tree.root() / "bcryptprimitives.dll");

  Result r = Traced((bin / "ryhost").string(), {"--version"}, "5", tree.root().string());
  EXPECT_EQ(r.exit_status, 0x11) << r.output;  // StatusNotFound exits with 0x80000011
  EXPECT_EQ(Lines(r.output, "import", 10).size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "import", 11).size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "host", 13).size(), 1u);
  EXPECT_EQ(Lines(r.output, "host", 19).size(), 1u);
  // The teardown ran, with nothing to report.
  EXPECT_EQ(Lines(r.output, "host", 10).size(), 1u);
  EXPECT_EQ(Lines(r.output, "host", 11).size(), 1u);
  EXPECT_TRUE(Lines(r.output, "object", 15).empty());
  EXPECT_TRUE(Lines(r.output, "statistics", 15).empty());
  EXPECT_TRUE(Lines(r.output, "statistics", 16).empty());
  EXPECT_TRUE(Lines(r.output, "host", 24).empty());
  auto result = Lines(r.output, "host", 26);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_NE(result[0].find("StatusNotFound"), std::string::npos) << result[0];
}

}  // namespace
