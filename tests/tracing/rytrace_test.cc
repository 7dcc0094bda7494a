// rytrace end to end: the built rytrace running the built ryhost and the fixture provider.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "status/status.h"
#include "tests/tracing/child_process.h"

namespace {

using tracing_test::ChildProcess;
using tracing_test::FixturePath;
using tracing_test::PrivateRuntimeDir;
using tracing_test::RyhostPath;
using tracing_test::RytracePath;

bool Contains(const std::vector<std::string>& lines, const std::regex& pattern) {
  for (const std::string& line : lines)
    if (std::regex_search(line, pattern)) return true;
  return false;
}

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
}

const std::regex kLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \d+/\d+ (Error|Warning|Information|Verbose) \S+ \d+: )");
const std::regex kHardened(R"( Verbose host 18: )");
const std::regex kResult(R"( Verbose host 26: .*0x([0-9A-F]{16}))");

TEST(RytraceRunTest, ShowsTheHostsVerboseMessagesWithTheRunsResult) {
  ChildProcess run({RytracePath(), "run", "--level", "5", "--", RyhostPath()});
  int exit_status = run.Wait();
  std::vector<std::string> lines = run.StdoutLines();
  ASSERT_TRUE(Contains(lines, kHardened)) << run.Stdout() << run.Stderr();
  std::smatch match;
  std::string result_line;
  for (const std::string& line : lines)
    if (std::regex_search(line, match, kResult)) result_line = line;
  ASSERT_FALSE(result_line.empty()) << run.Stdout();
  std::regex_search(result_line, match, kResult);
  auto status = static_cast<ry::Status>(std::stoull(match[1].str(), nullptr, 16));
  // The message reports the run's result; rytrace exits with what ryhost exited with.
  EXPECT_EQ(exit_status, platform::ExitStatusOf(ry::ExitCodeOfStatus(status))) << result_line;
  const char* name = ry::StatusName(status);
  if (name != nullptr) {
    EXPECT_NE(result_line.find(name), std::string::npos) << result_line;
  }
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, kLine)) << line;
}

TEST(RytraceRunTest, LevelThreeLeavesTheVerboseMessagesOut) {
  ChildProcess verbose({RytracePath(), "run", "--level", "5", "--", RyhostPath()});
  int verbose_status = verbose.Wait();
  ChildProcess run({RytracePath(), "run", "--level", "3", "--", RyhostPath()});
  EXPECT_EQ(run.Wait(), verbose_status);
  EXPECT_FALSE(Contains(run.StdoutLines(), kHardened)) << run.Stdout();
  EXPECT_FALSE(Contains(run.StdoutLines(), kResult)) << run.Stdout();
  EXPECT_FALSE(Contains(run.StdoutLines(), std::regex(" Verbose "))) << run.Stdout();
}

TEST(RytraceRunTest, FlagsWithoutBitZeroSendNothing) {
  ChildProcess run({RytracePath(), "run", "--level", "5", "--flags", "0x2", "--", RyhostPath()});
  run.Wait();
  EXPECT_EQ(run.Stdout(), "");
}

TEST(RytraceRunTest, OutputFileFormatsToTheSameLinesAndATruncatedOneToAnError) {
  std::string file = TempPath("run.rytrace");
  ChildProcess run({RytracePath(), "run", "--level", "5", "--output", file, "--", RyhostPath()});
  run.Wait();
  ASSERT_TRUE(Contains(run.StdoutLines(), kHardened)) << run.Stdout() << run.Stderr();

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_EQ(format.Stdout(), run.Stdout());

  // Cut the file inside its last record: the records before it are shown, then the error.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string cut = TempPath("cut.rytrace");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
  ChildProcess truncated({RytracePath(), "format", cut});
  EXPECT_EQ(truncated.Wait(), 1);
  std::vector<std::string> all = run.StdoutLines();
  std::vector<std::string> shown = truncated.StdoutLines();
  ASSERT_EQ(shown.size() + 1, all.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), all.begin()));
  EXPECT_NE(truncated.Stderr().find(cut + ": truncated: record at byte "), std::string::npos)
      << truncated.Stderr();

  std::ofstream(cut, std::ios::binary) << "not a trace file at all";
  ChildProcess malformed({RytracePath(), "format", cut});
  EXPECT_EQ(malformed.Wait(), 1);
  EXPECT_EQ(malformed.Stderr(), "rytrace: " + cut + ": not a trace file (bad magic)\n");
  unlink(file.c_str());
  unlink(cut.c_str());
}

TEST(RytraceRunTest, ExitStatusIsTheCommands) {
  struct Case {
    std::vector<std::string> command;
    int status;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
      {{"sh", "-c", "exit 7"}, 7},  // found in PATH
      {{"/nonexistent/command"}, 127},
      {{"no-such-command-anywhere"}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    std::vector<std::string> argv = {RytracePath(), "run", "--"};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    ChildProcess run(argv);
    EXPECT_EQ(run.Wait(), c.status) << run.Stderr();
  }
}

TEST(RytraceRunTest, RunsSideBySideNeverSeeEachOthersMessages) {
  auto start = [](const std::string& marker) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        RytracePath(), "run", "--level", "4", "--", FixturePath(), "text 24 " + marker + "-$pid",
        "text 24 " + marker + "-$pid", "text 24 " + marker + "-$pid"});
  };
  auto a = start("alpha");
  auto b = start("beta");
  ASSERT_EQ(a->Wait(), 0) << a->Stderr();
  ASSERT_EQ(b->Wait(), 0) << b->Stderr();
  for (auto* run : {a.get(), b.get()}) {
    // The fixture's own output is there too; the messages are the formatted lines.
    std::vector<std::string> lines;
    for (const std::string& line : run->StdoutLines())
      if (std::regex_search(line, kLine)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << run->Stdout();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        lines[0], match, std::regex(R"( (\d+)/\d+ Information host 24: Version (\w+)-(\d+)$)")))
        << lines[0];
    std::string pid = match[1];
    EXPECT_EQ(match[3].str(), pid);  // the text the process sent carries its own pid
    for (const std::string& line : lines) {
      EXPECT_NE(line.find(" " + pid + "/"), std::string::npos) << line;
      EXPECT_NE(line.find(match[2].str() + "-" + pid), std::string::npos) << line;
    }
  }
  EXPECT_NE(a->Stdout().find("alpha-"), std::string::npos);
  EXPECT_EQ(a->Stdout().find("beta-"), std::string::npos);
  EXPECT_EQ(b->Stdout().find("alpha-"), std::string::npos);
}

TEST(RytraceStartTest, NamedSessionEnablesProvidersUntilStopped) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("start.rytrace");
  ChildProcess early({FixturePath()}, env);  // running before the session
  ASSERT_FALSE(early.WaitForPrefix("ready").empty());
  ChildProcess session({RytracePath(), "start", "named", "--level", "4", "--output", file}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'named' is running", true).empty())
      << session.Stderr();
  EXPECT_EQ(early.WaitForPrefix("enable"), "enable 4 1");
  ChildProcess late({FixturePath()}, env);  // started after it
  EXPECT_EQ(late.WaitForPrefix("ready"), "ready " + std::to_string(late.pid()) + " 1");

  ChildProcess twice({RytracePath(), "start", "named"}, env);
  EXPECT_EQ(twice.Wait(), 1);
  EXPECT_EQ(twice.Stderr(), "rytrace: a session named 'named' is already running\n");

  ChildProcess update({RytracePath(), "update", "named", "--level", "2", "--flags", "3"}, env);
  EXPECT_EQ(update.Wait(), 0) << update.Stderr();
  EXPECT_EQ(early.WaitForPrefix("enable 2"), "enable 2 3");

  early.Send("text 24 from-early");
  late.Send("text 24 from-late");
  ASSERT_FALSE(session
                   .WaitForLine([](const std::string& l) {
                     return l.find("from-late") != std::string::npos;
                   })
                   .empty());
  ASSERT_FALSE(session
                   .WaitForLine([](const std::string& l) {
                     return l.find("from-early") != std::string::npos;
                   })
                   .empty());

  ChildProcess stop({RytracePath(), "stop", "named"}, env);
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  EXPECT_EQ(session.Wait(), 0) << session.Stderr();
  EXPECT_EQ(early.WaitForPrefix("disable"), "disable");
  EXPECT_EQ(late.WaitForPrefix("disable"), "disable");

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_EQ(format.Stdout(), session.Stdout());
  EXPECT_EQ(format.StdoutLines().size(), 2u) << format.Stdout();

  ChildProcess again({RytracePath(), "stop", "named"}, env);
  EXPECT_EQ(again.Wait(), 1);
  EXPECT_EQ(again.Stderr(), "rytrace: no session named 'named' is running\n");
  unlink(file.c_str());
}

TEST(RytraceStartTest, RunBesideASessionForEveryProcessStillGetsItsMessages) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  ChildProcess session({RytracePath(), "start", "everyone", "--level", "5"}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session", true).empty()) << session.Stderr();
  ChildProcess run({RytracePath(), "run", "--level", "5", "--", RyhostPath()}, env);
  run.Wait();
  EXPECT_TRUE(Contains(run.StdoutLines(), kHardened)) << run.Stdout() << run.Stderr();
  EXPECT_TRUE(Contains(run.StdoutLines(), kResult)) << run.Stdout();
  ChildProcess stop({RytracePath(), "stop", "everyone"}, env);
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Stdout(), "");
}

TEST(RytraceStartTest, InterruptStopsTheSession) {
  PrivateRuntimeDir runtime;
  ChildProcess session({RytracePath(), "start", "interrupted"}, {runtime.Environment()});
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session", true).empty()) << session.Stderr();
  session.Kill(SIGINT);
  EXPECT_EQ(session.Wait(), 0) << session.Stderr();
  ChildProcess stop({RytracePath(), "stop", "interrupted"}, {runtime.Environment()});
  EXPECT_EQ(stop.Wait(), 1);
}

TEST(RytraceCommandLineTest, MistakesGiveOneLineAndANonZeroExit) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "rytrace: missing command (see rytrace --help)"},
      {{"frobnicate"}, "rytrace: unknown command 'frobnicate' (see rytrace --help)"},
      {{"run", "--bogus", "--", "/bin/true"},
       "rytrace: unknown option '--bogus' (see rytrace run --help)"},
      {{"run", "--level"}, "rytrace: option --level needs a value (see rytrace run --help)"},
      {{"run", "--level", "300", "--", "/bin/true"},
       "rytrace: bad value '300' for --level (see rytrace run --help)"},
      {{"run", "--flags", "0xZZ", "--", "/bin/true"},
       "rytrace: bad value '0xZZ' for --flags (see rytrace run --help)"},
      {{"run", "--level", "5"}, "rytrace: missing the command to run (see rytrace run --help)"},
      {{"start"}, "rytrace: missing the session name (see rytrace start --help)"},
      {{"start", "a", "b"}, "rytrace: too many arguments (see rytrace start --help)"},
      {{"start", "../escape"},
       "rytrace: invalid session name '../escape' (see rytrace start --help)"},
      {{"stop"}, "rytrace: missing the session name (see rytrace stop --help)"},
      {{"stop", "x", "--level", "3"},
       "rytrace: unknown option '--level' (see rytrace stop --help)"},
      {{"format"}, "rytrace: missing the trace file (see rytrace format --help)"},
      {{"format", "/nonexistent.rytrace"},
       "rytrace: /nonexistent.rytrace: cannot read /nonexistent.rytrace: No such file or "
       "directory"},
      {{"catalogue", "extra"}, "rytrace: too many arguments (see rytrace catalogue --help)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {RytracePath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error);
    ChildProcess rytrace(argv);
    EXPECT_NE(rytrace.Wait(), 0);
    EXPECT_EQ(rytrace.Stderr(), c.error + "\n");
    EXPECT_EQ(rytrace.Stdout(), "");
  }
}

TEST(RytraceCommandLineTest, EveryCommandHasHelp) {
  const std::vector<std::string> commands = {"run",    "start",  "stop",
                                             "update", "format", "catalogue"};
  ChildProcess top({RytracePath(), "--help"});
  EXPECT_EQ(top.Wait(), 0);
  EXPECT_EQ(top.Stdout().rfind("usage: rytrace COMMAND", 0), 0u);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_NE(top.Stdout().find("  " + command + " "), std::string::npos);
    ChildProcess help({RytracePath(), command, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Stdout().rfind("usage: rytrace " + command, 0), 0u) << help.Stdout();
    EXPECT_EQ(help.Stderr(), "");
  }
}

}  // namespace
