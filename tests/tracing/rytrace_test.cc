// rytrace end to end: the built rytrace running the built ryhost and the fixture provider.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/trace_session.h"
#include "status/status.h"
#include "tests/tracing/child_process.h"

namespace {

using tracing_test::ChildProcess;
using tracing_test::FixturePath;
using tracing_test::PrivateRuntimeDir;
using tracing_test::RunToEnd;
using tracing_test::RyhostPath;
using tracing_test::RytracePath;

// Searches anywhere in a line; a pattern that must fit the start or end carries its own ^ or $.
bool Contains(const std::vector<std::string>& lines, const std::regex& pattern) {
  for (const std::string& line : lines)
    if (std::regex_search(line, pattern)) return true;
  return false;
}

// The process id keeps test processes that run at the same time apart; within one process each
// name must be used by one test only.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
}

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails instead of throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of the statement, so a child started next finds all
// the bytes in the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of a trace file: its header, then the given records.
std::string TraceFile(const std::vector<std::string>& records) {
  // The explicit length is needed because the header holds zero bytes: built from the literal
  // alone, the string would end after the 7 letters of RYTRACE.
  std::string file("RYTRACE\0\x01\0\0\0\x10\0\0\0", 16);
  for (const std::string& r : records) file += r;
  return file;
}

// A message of the host component with one narrow string argument (and its terminator).
std::string HostMessage(uint16_t number, const std::string& text) {
  platform::TraceMessageRecord fixed{};
  fixed.header.type = platform::kTraceRecordMessage;
  fixed.header.argument_count = 1;
  fixed.message_flags = 0x2B;
  fixed.thread_id = 7;
  fixed.process_id = 7;
  fixed.sequence = 1;
  fixed.timestamp = 1700000000000000000ull;
  fixed.number = number;
  // The same GUID as the text form in CatalogueTextReachesTheTerminalEscaped; the two must stay
  // equal for the message to find its catalogue entry.
  fixed.guid = {0xF68EC684, 0x9EB6, 0x327A, {0x9B, 0xE9, 0x52, 0x5E, 0x3E, 0x97, 0x0B, 0xB7}};
  // The length counts the terminator: "1.0" gives 4, and the record size is then sizeof fixed + 4
  // for the length field + 4 for the text. The bytes appended below must add up to exactly that.
  auto length = static_cast<uint32_t>(text.size() + 1);
  fixed.header.size = static_cast<uint32_t>(sizeof fixed + 4 + length);
  std::string out(reinterpret_cast<const char*>(&fixed), sizeof fixed);
  out.append(reinterpret_cast<const char*>(&length), 4);
  out += text;
  out.push_back('\0');
  return out;
}

// A record saying that count messages were lost. It has no variable part, so sizeof is both the
// size in its header and the number of bytes returned.
std::string LostRecord(uint64_t count) {
  platform::TraceLostRecord lost{
      {sizeof(platform::TraceLostRecord), platform::kTraceRecordLost, 0}, 42, 0, count};
  return std::string(reinterpret_cast<const char*>(&lost), sizeof lost);
}

// Whether text holds a byte that a terminal takes as a control: C0 (but tab and newline), DEL,
// or a C1 control encoded in UTF-8 or as a bare byte.
bool HasControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
    // C1 controls in UTF-8 are C2 80 to C2 9F. So C2 9B is caught, while C2 A9, a printable sign,
    // passes.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;
    // A byte from 80 to 9F counts as bare only at the start or after an ASCII byte. In E2 80 9C
    // both 80 and 9C follow a byte of 0x80 or more, so they pass as parts of a sequence.
    if (b >= 0x80 && b < 0xA0 && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80))
      return true;  // a bare byte, not inside a sequence
  }
  return false;
}

// The fixed front of a formatted message: date, time to the microsecond, process/thread, level,
// component and number. It has no $ because the text after the colon is free.
const std::regex kLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \d+/\d+ (Error|Warning|Information|Verbose) \S+ \d+: )");
const std::regex kSequenceStarted(R"( Verbose host 18: Main sequence started$)");
// Group 1 is the 64-bit status as 16 upper-case digits. The greedy .* makes it the last such
// number if a line has several.
const std::regex kResult(R"( Verbose host 26: .*0x([0-9A-F]{16}))");

TEST(RytraceRunTest, ShowsTheHostsVerboseMessagesWithTheRunsResult) {
  ChildProcess run({RytracePath(), "run", "--level", "5", "--", RyhostPath()});
  int exit_status = run.Wait();
  std::vector<std::string> lines = run.StdoutLines();
  ASSERT_TRUE(Contains(lines, kSequenceStarted)) << run.Stdout() << run.Stderr();
  std::smatch match;
  std::string result_line;
  for (const std::string& line : lines)
    if (std::regex_search(line, match, kResult)) result_line = line;
  ASSERT_FALSE(result_line.empty()) << run.Stdout();
  // A search that fails clears match, so a later line in the loop may have wiped it. Searching the
  // kept copy again fills it, now with positions inside result_line, which lives to the end of the
  // test.
  std::regex_search(result_line, match, kResult);
  auto status = static_cast<ry::Status>(std::stoull(match[1].str(), nullptr, 16));
  // The message reports the run's result; rytrace exits with what ryhost exited with.
  EXPECT_EQ(exit_status, platform::ExitStatusOf(ry::ExitCodeOfStatus(status))) << result_line;
  // Null for a status without a name; then only the number in the message is checked.
  const char* name = ry::StatusName(status);
  if (name != nullptr) {
    EXPECT_NE(result_line.find(name), std::string::npos) << result_line;
  }
  // run lets the command's own output through to the same stream, so this holds only as long as
  // ryhost prints nothing there itself.
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, kLine)) << line;
}

TEST(RytraceRunTest, LevelThreeLeavesTheVerboseMessagesOut) {
  // The run at level 5 supplies the expected exit status: the trace level must not change what the
  // command returns.
  ChildProcess verbose({RytracePath(), "run", "--level", "5", "--", RyhostPath()});
  int verbose_status = verbose.Wait();
  ChildProcess run({RytracePath(), "run", "--level", "3", "--", RyhostPath()});
  EXPECT_EQ(run.Wait(), verbose_status);
  EXPECT_FALSE(Contains(run.StdoutLines(), kSequenceStarted)) << run.Stdout();
  EXPECT_FALSE(Contains(run.StdoutLines(), kResult)) << run.Stdout();
  EXPECT_FALSE(Contains(run.StdoutLines(), std::regex(" Verbose "))) << run.Stdout();
}

TEST(RytraceRunTest, OutputFileFormatsToTheSameLinesAndATruncatedOneToAnError) {
  std::string file = TempPath("run.rytrace");
  ChildProcess run({RytracePath(), "run", "--level", "5", "--output", file, "--", RyhostPath()});
  run.Wait();
  ASSERT_TRUE(Contains(run.StdoutLines(), kSequenceStarted)) << run.Stdout() << run.Stderr();

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_EQ(format.Stdout(), run.Stdout());

  // Cut the file inside its last record: the records before it are shown, then the error.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string cut = TempPath("cut.rytrace");
  // Three bytes are fewer than any record has, so the cut stays inside the last record and leaves
  // the earlier ones whole.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
  ChildProcess truncated({RytracePath(), "format", cut});
  EXPECT_EQ(truncated.Wait(), 1);
  std::vector<std::string> all = run.StdoutLines();
  std::vector<std::string> shown = truncated.StdoutLines();
  // Exactly one line goes missing, which supposes that the last record is a message and not a
  // count of lost ones, since that is reported on standard error. The assertion also keeps
  // std::equal below from reading past the end of all.
  ASSERT_EQ(shown.size() + 1, all.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), all.begin()));
  EXPECT_NE(truncated.Stderr().find(cut + ": truncated: record at byte "), std::string::npos)
      << truncated.Stderr();

  // Opening for output empties the file first, so none of the cut trace is left behind the new
  // text.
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
  // The statuses follow the shell's convention: the command's own status is passed on, death by a
  // signal gives 128 plus its number (9 gives 137), and a command that cannot be found gives 127,
  // by path or through PATH. In the kill case $$ is the shell itself, so the command dies by the
  // signal instead of reporting a child's death.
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
  // Each text command is one argument, and the fixture, not the test, puts its process id in place
  // of $pid. Without --wait the fixture registers before its first command and exits after the
  // last, so the session has to enable it during registration or the messages are not sent.
  auto start = [](const std::string& marker) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        RytracePath(), "run", "--level", "4", "--", FixturePath(), "text 24 " + marker + "-$pid",
        "text 24 " + marker + "-$pid", "text 24 " + marker + "-$pid"});
  };
  auto a = start("alpha");
  // Started before the first is waited for, so that the two sessions can overlap.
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
    // Group 1 is the process id that rytrace printed, group 2 the marker and group 3 the process
    // id inside the text, so the two sources can be compared.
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
  // Every child that must find the session gets this directory through its environment, which also
  // keeps sessions of other tests out. It is declared first so that it is destroyed after the
  // children.
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("start.rytrace");
  ChildProcess early({FixturePath()}, env);  // running before the session
  // Waiting for "ready" makes sure that registration is over before the session starts; otherwise
  // the provider could be enabled while registering, which is the case that late covers.
  ASSERT_FALSE(early.WaitForPrefix("ready").empty());
  ChildProcess session({RytracePath(), "start", "named", "--level", "4", "--output", file}, env);
  // The notice is awaited on standard error, chosen by the last argument. Standard output then
  // holds messages only and can be compared with the formatted file at the end.
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'named' is running", true).empty())
      << session.Stderr();
  // No --flags was given, so the 1 is the default.
  EXPECT_EQ(early.WaitForPrefix("enable"), "enable 4 1");
  ChildProcess late({FixturePath()}, env);  // started after it
  // The final 1 says that the enable came during registration, because the session was already
  // running.
  EXPECT_EQ(late.WaitForPrefix("ready"), "ready " + std::to_string(late.pid()) + " 1");

  ChildProcess twice({RytracePath(), "start", "named"}, env);
  EXPECT_EQ(twice.Wait(), 1);
  EXPECT_EQ(twice.Stderr(), "rytrace: a session named 'named' is already running\n");

  ChildProcess update({RytracePath(), "update", "named", "--level", "2", "--flags", "3"}, env);
  EXPECT_EQ(update.Wait(), 0) << update.Stderr();
  // The prefix includes the new level because plain "enable" would also fit the earlier line
  // "enable 4 1".
  EXPECT_EQ(early.WaitForPrefix("enable 2"), "enable 2 3");

  // Message 24 is shown at level Information, above the session's new level 2, but the fixture's
  // text command checks only that a logger is set. So the messages are still sent, and the session
  // must not filter them by level.
  early.Send("text 24 from-early");
  late.Send("text 24 from-late");
  // The messages come from two processes, so their order is not fixed. Both must have been printed
  // before the stop, so each is waited for by itself.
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
  // One line for each text command; enabling, updating and stopping leave no messages in the file.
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
  EXPECT_TRUE(Contains(run.StdoutLines(), kSequenceStarted)) << run.Stdout() << run.Stderr();
  EXPECT_TRUE(Contains(run.StdoutLines(), kResult)) << run.Stdout();
  ChildProcess stop({RytracePath(), "stop", "everyone"}, env);
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  EXPECT_EQ(session.Wait(), 0);
  // The process that run started reports to the run's session alone. The session for every process
  // stays empty although its level 5 would have let the same messages through.
  EXPECT_EQ(session.Stdout(), "");
}

TEST(RytraceStartTest, InterruptStopsTheSession) {
  PrivateRuntimeDir runtime;
  ChildProcess session({RytracePath(), "start", "interrupted"}, {runtime.Environment()});
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session", true).empty()) << session.Stderr();
  // An interrupt must end the session as an orderly stop does: with status 0 and the name given
  // up, so that the stop below finds nothing and fails.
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
  // The hint names a command's own help once the command is known and the general help before
  // that; a file that cannot be opened gets no hint, since the command line was right. A bad or
  // incomplete option is reported before a missing argument: "run --level" complains about the
  // value, not about the command to run. 0xFFFFFFFE shows that bit 0 decides, however many others
  // are set.
  const Case cases[] = {
      {{}, "rytrace: missing command (see rytrace --help)"},
      {{"frobnicate"}, "rytrace: unknown command 'frobnicate' (see rytrace --help)"},
      {{"run", "--bogus", "--", "/bin/true"},
       "rytrace: unknown option '--bogus' (see rytrace run --help)"},
      {{"run", "--level"}, "rytrace: option --level needs a value (see rytrace run --help)"},
      {{"run", "--level", "300", "--", "/bin/true"},
       "rytrace: bad value '300' for --level: levels are 1 to 5 (see rytrace run --help)"},
      {{"run", "--level", "0", "--", "/bin/true"},
       "rytrace: bad value '0' for --level: levels are 1 to 5 (see rytrace run --help)"},
      {{"start", "s", "--level", "6"},
       "rytrace: bad value '6' for --level: levels are 1 to 5 (see rytrace start --help)"},
      {{"update", "s", "--level", "0"},
       "rytrace: bad value '0' for --level: levels are 1 to 5 (see rytrace update --help)"},
      {{"update", "s", "--level", "6"},
       "rytrace: bad value '6' for --level: levels are 1 to 5 (see rytrace update --help)"},
      {{"run", "--flags", "0x2", "--", "/bin/true"},
       "rytrace: bad value '0x2' for --flags: bit 0 is clear, which enables none of the host's "
       "trace points (see rytrace run --help)"},
      {{"start", "s", "--flags", "0"},
       "rytrace: bad value '0' for --flags: bit 0 is clear, which enables none of the host's "
       "trace points (see rytrace start --help)"},
      {{"update", "s", "--flags", "0xFFFFFFFE"},
       "rytrace: bad value '0xFFFFFFFE' for --flags: bit 0 is clear, which enables none of the "
       "host's trace points (see rytrace update --help)"},
      {{"update", "s"},
       "rytrace: nothing to change: give --level or --flags (see rytrace update --help)"},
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
       "rytrace: /nonexistent.rytrace: No such file or directory"},
      {{"catalogue", "extra"}, "rytrace: too many arguments (see rytrace catalogue --help)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {RytracePath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error);
    ChildProcess rytrace(argv);
    EXPECT_NE(rytrace.Wait(), 0);
    // Comparing the whole of standard error also proves that there is just one line.
    EXPECT_EQ(rytrace.Stderr(), c.error + "\n");
    EXPECT_EQ(rytrace.Stdout(), "");
  }
}

TEST(RytraceCommandLineTest, EveryCommandHasHelp) {
  const std::vector<std::string> commands = {"run",    "start",  "stop",
                                             "update", "format", "catalogue"};
  ChildProcess top({RytracePath(), "--help"});
  EXPECT_EQ(top.Wait(), 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(top.Stdout().rfind("usage: rytrace COMMAND", 0), 0u);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The spaces around the name keep "run" from being found inside a longer word.
    EXPECT_NE(top.Stdout().find("  " + command + " "), std::string::npos);
    ChildProcess help({RytracePath(), command, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Stdout().rfind("usage: rytrace " + command, 0), 0u) << help.Stdout();
    EXPECT_EQ(help.Stderr(), "");
  }
}

TEST(RytraceOutputTest, AnExistingFileIsReplacedOnlyWithForce) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("existing.rytrace");
  for (const char* command : {"run", "start"}) {
    SCOPED_TRACE(command);
    WriteFile(file, "precious");
    std::vector<std::string> argv = {RytracePath(), command};
    // start needs a session name before its options, while run needs the command to run after
    // them.
    if (std::string(command) == "start") argv.push_back("kept");
    argv.insert(argv.end(), {"--output", file});
    if (std::string(command) == "run") argv.insert(argv.end(), {"--", "/bin/echo", "ran"});
    ChildProcess refused(argv, env);
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_EQ(refused.Stderr(),
              "rytrace: " + file + " already exists; give --force to replace it\n");
    EXPECT_EQ(refused.Stdout(), "");  // nothing ran
    EXPECT_EQ(ReadFile(file), "precious");
  }

  ChildProcess forced({RytracePath(), "run", "--force", "--output", file, "--", "/bin/true"}, env);
  EXPECT_EQ(forced.Wait(), 0) << forced.Stderr();
  // /bin/true registers no provider, so the new file is the bare header; any trace of "precious"
  // would break the equality.
  EXPECT_EQ(ReadFile(file), TraceFile({}));
  unlink(file.c_str());
}

TEST(RytraceOutputTest, AKilledSessionKeepsEveryRecordItHadHandedOver) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("killed.rytrace");
  ChildProcess session({RytracePath(), "start", "killed", "--output", file}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'killed' is running", true).empty())
      << session.Stderr();
  ChildProcess provider({FixturePath()}, env);
  // start was given neither option, so these are the default level and flags.
  ASSERT_EQ(provider.WaitForPrefix("enable"), "enable 4 1");
  for (const char* text : {"text 24 first", "text 24 second", "text 24 third"}) {
    provider.Send(text);
    // Cuts off "text 24 ", which is 8 characters, and leaves the word that the printed line must
    // contain.
    std::string word = std::string(text).substr(8);
    // The kill must come after the line was printed: only then has the session received the
    // record, and only such records are promised to be in the file.
    ASSERT_FALSE(session
                     .WaitForLine([&](const std::string& l) {
                       return l.find("Version " + word) != std::string::npos;
                     })
                     .empty());
  }
  // SIGKILL cannot be caught, so the session gets no chance to flush or close anything; what
  // format reads had left the process before.
  session.Kill(SIGKILL);
  EXPECT_EQ(session.Wait(), 128 + SIGKILL);

  ChildProcess format({RytracePath(), "format", file});
  // Status 0 also shows that the file does not end inside a record, since a truncated one gives 1.
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_EQ(format.Stdout(), session.Stdout());
  EXPECT_EQ(format.StdoutLines().size(), 3u);
  unlink(file.c_str());
}

TEST(RytraceOutputTest, AClosedStandardOutputEndsThePrintingNotTheRecording) {
  // A run without tracing supplies the expected status. If rytrace died from writing to the closed
  // output, its status would differ from this one.
  ChildProcess plain({RyhostPath()});
  int ryhost_status = plain.Wait();
  std::string file = TempPath("closed.rytrace");
  tracing_test::Finished run =
      RunToEnd({RytracePath(), "run", "--level", "5", "--output", file, "--", RyhostPath()}, true);
  EXPECT_EQ(run.status, ryhost_status) << run.err;

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_TRUE(Contains(format.StdoutLines(), kSequenceStarted)) << format.Stdout();
  EXPECT_TRUE(Contains(format.StdoutLines(), kResult)) << format.Stdout();
  unlink(file.c_str());
}

TEST(RytraceUpdateTest, OptionsNotGivenKeepTheSessionsValues) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  ChildProcess session({RytracePath(), "start", "kept", "--level", "5"}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session", true).empty()) << session.Stderr();
  ChildProcess provider({FixturePath()}, env);
  ASSERT_EQ(provider.WaitForPrefix("enable"), "enable 5 1");
  struct Step {
    std::vector<std::string> options;
    std::string enable;
  };
  // Each step builds on the one before: the first changes the flags and keeps level 5, the second
  // changes the level and keeps flags 3, the third sets both.
  const Step steps[] = {
      {{"--flags", "0x3"}, "enable 5 3"},
      {{"--level", "2"}, "enable 2 3"},
      {{"--level", "3", "--flags", "1"}, "enable 3 1"},
  };
  // The provider has already printed one enable line, so the first step waits for the second, and
  // so on. Waiting by count rather than by content lets a wrong value fail the comparison instead
  // of being waited for in vain.
  int occurrence = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.enable);
    std::vector<std::string> argv = {RytracePath(), "update", "kept"};
    argv.insert(argv.end(), step.options.begin(), step.options.end());
    ChildProcess update(argv, env);
    EXPECT_EQ(update.Wait(), 0) << update.Stderr();
    EXPECT_EQ(provider.WaitForPrefix("enable", false, ++occurrence), step.enable);
  }
  ChildProcess stop({RytracePath(), "stop", "kept"}, env);
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  EXPECT_EQ(session.Wait(), 0);
}

TEST(RytraceFormatTest, WhatCannotBeReadGivesOneLineWithTheCause) {
  std::string folder = TempPath("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string fifo = TempPath("fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so
  // rytrace has to refuse it without waiting. Likewise /dev/zero has no end to read to.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string unreadable = TempPath("unreadable.rytrace");
  WriteFile(unreadable, TraceFile({}));
  chmod(unreadable.c_str(), 0);
  struct Case {
    std::string path;
    std::string cause;
  };
  std::vector<Case> cases = {
      {folder, "not a regular file but a directory"},
      {"/dev/zero", "not a regular file but a character device"},
      {fifo, "not a regular file but a FIFO"},
  };
  if (access(unreadable.c_str(), R_OK) != 0)  // the superuser reads it all the same
    cases.push_back({unreadable, "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ChildProcess format({RytracePath(), "format", c.path});
    EXPECT_EQ(format.Wait(), 1);
    EXPECT_EQ(format.Stderr(), "rytrace: " + c.path + ": " + c.cause + "\n");
    EXPECT_EQ(format.Stdout(), "");

    // The catalogue reader must refuse the same paths for the same causes; only the front of the
    // line differs.
    ChildProcess catalogue({RytracePath(), "catalogue", "--catalogue", c.path});
    EXPECT_EQ(catalogue.Wait(), 1);
    EXPECT_EQ(catalogue.Stderr(),
              "rytrace: cannot read the catalogue " + c.path + ": " + c.cause + "\n");
    EXPECT_EQ(catalogue.Stdout(), "");
  }
  rmdir(folder.c_str());
  unlink(fifo.c_str());
  unlink(unreadable.c_str());
}

TEST(RytraceFormatTest, ALargeFileIsReadAsAStream) {
  // 64 MiB of lost records: reading it whole would hold all of it.
  constexpr size_t kRecords = (64u << 20) / sizeof(platform::TraceLostRecord);
  std::string small = TempPath("small.rytrace");
  std::string large = TempPath("large.rytrace");
  WriteFile(small, TraceFile({LostRecord(1)}));
  {
    // The enclosing block closes the stream, so the file is complete before rytrace opens it.
    std::ofstream out(large, std::ios::binary | std::ios::trunc);
    out << TraceFile({});
    std::string block;
    for (int i = 0; i < 4096; ++i) block += LostRecord(1);
    for (size_t i = 0; i < kRecords / 4096; ++i) out << block;
  }
  // The small file gives the memory that rytrace needs in any case, so that only the growth with
  // file size is judged below.
  tracing_test::Finished base = RunToEnd({RytracePath(), "format", small});
  EXPECT_EQ(base.status, 0) << base.err;
  tracing_test::Finished big = RunToEnd({RytracePath(), "format", large});
  EXPECT_EQ(big.status, 0) << big.err;
  // Each record stands for one lost message and the counts are added up. The division and
  // multiplication repeat the rounding of the loop above, which writes only whole blocks of 4096
  // records.
  EXPECT_EQ(big.err, "rytrace: " + std::to_string(kRecords / 4096 * 4096) + " message(s) lost\n");
  EXPECT_LT(big.max_rss_kib - base.max_rss_kib, 8 * 1024)
      << "small " << base.max_rss_kib << " KiB, large " << big.max_rss_kib << " KiB";
  unlink(small.c_str());
  unlink(large.c_str());
}

TEST(RytraceFormatTest, CatalogueTextReachesTheTerminalEscaped) {
  std::string catalogue = TempPath("hostile.catalogue");
  std::string trace = TempPath("hostile.rytrace");
  const std::string guid = "{F68EC684-9EB6-327A-9BE9-525E3E970BB7}";
  // The fields are separated by tabs: GUID, number, level, component, argument kind and text.
  // Terminal controls stand in both the component and the text: escape sequences, a bell, a C1
  // control as C2 9B, and then a bare 9B that is not valid UTF-8.
  WriteFile(catalogue,
            guid + "\t24\t4\tho\x1B[2Jst\tstr\tVersion \x1B]0;owned\x07 {1}\xC2\x9B\x9B\n");
  WriteFile(trace, TraceFile({HostMessage(24, "1.0")}));

  ChildProcess list({RytracePath(), "catalogue", "--catalogue", catalogue});
  EXPECT_EQ(list.Wait(), 0) << list.Stderr();
  EXPECT_FALSE(HasControl(list.Stdout())) << list.Stdout();
  // Here each offending byte is written as \x and two digits, so C2 9B 9B becomes three escapes,
  // while the tabs between the fields stay.
  EXPECT_EQ(list.Stdout(), guid +
                               "\t24\t4\tho\\x1B[2Jst\tstr\tVersion \\x1B]0;owned\\x07 "
                               "{1}\\xC2\\x9B\\x9B\n");

  ChildProcess format({RytracePath(), "format", "--catalogue", catalogue, trace});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_FALSE(HasControl(format.Stdout())) << format.Stdout();
  EXPECT_NE(
      format.Stdout().find(
          " Information ho\\x1B[2Jst 24: Version \\x1B]0;owned\\x07 1.0\\u009B\xEF\xBF\xBD\n"),
      std::string::npos)
      << format.Stdout();

  // A line the reader refuses is quoted in the error, escaped too.
  WriteFile(catalogue, guid + "\t24\t4\thost\tu6\x1B[2J4\tVersion\n");
  ChildProcess refused({RytracePath(), "catalogue", "--catalogue", catalogue});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(refused.Stderr(),
            "rytrace: " + catalogue + ":1: unknown argument kind 'u6\\x1B[2J4'\n");
  unlink(catalogue.c_str());
  unlink(trace.c_str());
}

}  // namespace
