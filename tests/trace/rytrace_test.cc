// rytrace end to end: the built rytrace running the built ryhost and the fixture provider.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/trace_session.h"
#include "base/status.h"
#include "tests/trace/child_process.h"
#include "tools/rytrace/catalogue.h"

namespace {

using tracing_test::ChildProcess;
using tracing_test::FixturePath;
using tracing_test::PrivateRuntimeDir;
using tracing_test::RunToEnd;
using tracing_test::RyhostPath;
using tracing_test::RytracePath;

// Searches anywhere in a line, so a pattern that must cover a line's start or end has to carry its
// own ^ or $, as kSequenceStarted does with $. An empty list of lines gives false.
bool Contains(const std::vector<std::string>& lines, const std::regex& pattern) {
  for (const std::string& line : lines)
    if (std::regex_search(line, pattern)) return true;
  return false;
}

// The process id keeps test programs that run at the same time apart. Within one program the same
// name gives the same path again, so the tests pick distinct names and remove their files at the
// end; a leftover would make a later --output without --force fail if the id came round again.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
}

// Reads in binary so that trace bytes come through unchanged. A file that cannot be opened gives
// an empty string and no failure, so a caller sees a missing file as a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses round the first iterator keep the compiler from reading such a
  // construction as a function declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the function returns. The tests rely on that: they start a child process
// on the file straight afterwards. A failed write is not reported here.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void CopyFileForTest(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
}

// The bytes of a trace file: its header (of the first version, which had no catalogue hash),
// then the given records.
std::string TraceFile(const std::vector<std::string>& records) {
  // The length is given because the literal holds NUL bytes, at which a plain C string would end.
  // The 16 bytes are the 8 of "RYTRACE" with its NUL, a little-endian 1 for the version and a
  // little-endian 0x10, which is 16, the size of this header.
  std::string file("RYTRACE\0\x01\0\0\0\x10\0\0\0", 16);
  for (const std::string& r : records) file += r;
  return file;
}

// The same with a header of the current version naming the catalogue of the given hash.
std::string TraceFileFor(const std::string& catalogue_hash,
                         const std::vector<std::string>& records) {
  // The version is now 2 and the size 0x30, which is 48: these 16 bytes and a hash of 32. The hash
  // passed in must therefore be exactly 32 bytes long, or the records would not begin where the
  // header says they do.
  std::string file("RYTRACE\0\x02\0\0\0\x30\0\0\0", 16);
  file += catalogue_hash;
  for (const std::string& r : records) file += r;
  return file;
}

// A message of the host component with one narrow string argument (and its terminator).
std::string HostMessage(uint16_t number, const std::string& text, uint32_t pid = 7,
                        uint64_t timestamp = 1700000000000000000ull) {
  // Value-initialised, so a field not set below is zero and the bytes copied out at the end do not
  // depend on what was on the stack.
  platform::TraceMessageRecord fixed{};
  fixed.header.type = platform::kTraceRecordMessage;
  fixed.header.argument_count = 1;
  fixed.message_flags = 0x2B;
  // The one pid serves as thread id too, which is why the expected lines show pairs such as 7/7
  // and 100/100.
  fixed.thread_id = pid;
  fixed.process_id = pid;
  fixed.sequence = 1;
  fixed.timestamp = timestamp;
  fixed.number = number;
  fixed.guid = {0xF68EC684, 0x9EB6, 0x327A, {0x9B, 0xE9, 0x52, 0x5E, 0x3E, 0x97, 0x0B, 0xB7}};
  // The length counts the terminating NUL. For "1.0" it is 4, and the record's size becomes the
  // fixed part, 4 bytes of length and 4 of text. The size in the header has to agree with what is
  // appended below, since it tells a reader where the next record begins.
  auto length = static_cast<uint32_t>(text.size() + 1);
  fixed.header.size = static_cast<uint32_t>(sizeof fixed + 4 + length);
  // The struct's bytes are copied as they lie in memory, so the record has the layout and byte
  // order of the machine running the test, the same one that runs rytrace.
  std::string out(reinterpret_cast<const char*>(&fixed), sizeof fixed);
  out.append(reinterpret_cast<const char*>(&length), 4);
  out += text;
  out.push_back('\0');
  return out;
}

// A record without arguments: its size is that of the struct alone. The default process 42 is the
// one ALargeFileIsReadAsAStream expects in the report, so changing it here changes the text
// expected there.
std::string LostRecord(uint64_t count, uint32_t pid = 42) {
  platform::TraceLostRecord lost{
      {sizeof(platform::TraceLostRecord), platform::kTraceRecordLost, 0}, pid, 0, count};
  return std::string(reinterpret_cast<const char*>(&lost), sizeof lost);
}

// Whether text holds a byte that a terminal takes as a control: C0 (but tab and newline), DEL,
// or a C1 control encoded in UTF-8 or as a bare byte.
bool HasControl(const std::string& text) {
  // Goes byte by byte, looking one byte ahead for the lead byte C2 and one byte back for a lone
  // byte. Text such as E2 80 99, a typographic apostrophe, passes: its 80 and 99 lie in the C1
  // range but follow a byte of 80 or above.
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 followed by 80 to 9F, so C2 9B is the one-character form
    // of ESC [. From C2 A0 on the characters are printable or spaces and are let through. The size
    // check keeps a C2 at the very end from reading past the text.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;
    if (b >= 0x80 && b < 0xA0 && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80))
      return true;  // a bare byte, not inside a sequence
  }
  return false;
}

// Local time with its offset from UTC, the default.
const std::regex kLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d \d+/\d+ (Error|Warning|Information|Verbose) \S+ \d+: )");
// Ends in $ so that a longer message beginning with the same words does not count. The number and
// level are part of the pattern: message 18 of the host, seen with --level 5 and absent with
// --level 3.
const std::regex kSequenceStarted(R"( Verbose host 18: Main sequence started$)");
// Captures exactly 16 upper-case hex digits, which the run test converts back into a status. There
// is no $, as the status name may follow the number.
const std::regex kResult(R"( Verbose host 26: .*0x([0-9A-F]{16}))");

// Ties three things together: the lines rytrace prints, the result ryhost logs about itself and
// the exit status rytrace passes on. The expected status is worked out from the logged result, so
// the test holds whatever result ryhost has on the machine.
TEST(RytraceRunTest, ShowsTheHostsVerboseMessagesWithTheRunsResult) {
  ChildProcess run({RytracePath(), "run", "--level", "5", "--", RyhostPath()});
  int exit_status = run.Wait();
  std::vector<std::string> lines = run.StdoutLines();
  ASSERT_TRUE(Contains(lines, kSequenceStarted)) << run.Stdout() << run.Stderr();
  std::smatch match;
  std::string result_line;
  // Keeps the last matching line. The match object is overwritten by each later search, also by
  // one that fails, so it cannot be used after the loop.
  for (const std::string& line : lines)
    if (std::regex_search(line, match, kResult)) result_line = line;
  ASSERT_FALSE(result_line.empty()) << run.Stdout();
  // Searched again to fill match from result_line. The captures point into that string, which must
  // stay alive and unchanged until match[1] has been read.
  std::regex_search(result_line, match, kResult);
  auto status = static_cast<ry::Status>(std::stoull(match[1].str(), nullptr, 16));
  // The message reports the run's result; rytrace exits with what ryhost exited with.
  EXPECT_EQ(exit_status, platform::ExitStatusOf(ry::ExitCodeOfStatus(status))) << result_line;
  // A status without a name gives null, and then just the number can be checked.
  const char* name = ry::StatusName(status);
  if (name != nullptr) {
    EXPECT_NE(result_line.find(name), std::string::npos) << result_line;
  }
  // Nothing but formatted messages may stand on standard output, so one stray line of ryhost or
  // rytrace fails the test with that line shown.
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, kLine)) << line;
}

// The same recorded run is looked at twice: unfolded, to count the refusals, and through format
// --summary, where they must make a single line with that count. The exit status of the run is
// ryhost's and is not checked here.
TEST(RytraceRunTest, RefusedPoliciesNameTheirErrorAndFoldIntoOneLine) {
  std::string file = TempPath("policies.rytrace");
  ChildProcess run({RytracePath(), "run", "--level", "3", "--output", file, "--", RyhostPath()});
  run.Wait();
  const std::regex refused(R"( Warning process 25: Mitigation policy \S+ was refused with error )"
                           R"(50 \(ERROR_NOT_SUPPORTED\)$)");
  size_t count = 0;
  // The search result is added as 0 or 1, so count is the number of refused policies.
  for (const std::string& line : run.StdoutLines()) count += std::regex_search(line, refused);
  // At least two are needed, since a single message would leave nothing to fold and the "[N
  // times]" looked for below would not be tested.
  ASSERT_GT(count, 1u) << run.Stdout() << run.Stderr();

  ChildProcess summary({RytracePath(), "format", "--summary", file});
  EXPECT_EQ(summary.Wait(), 0) << summary.Stderr();
  std::vector<std::string> folded;
  for (const std::string& line : summary.StdoutLines())
    if (line.find(" Warning process 25: ") != std::string::npos) folded.push_back(line);
  ASSERT_EQ(folded.size(), 1u) << summary.Stdout();
  EXPECT_NE(folded[0].find(" was refused with error 50 (ERROR_NOT_SUPPORTED) [" +
                           std::to_string(count) + " times]"),
            std::string::npos)
      << folded[0];
  unlink(file.c_str());
}

// What `rytrace format --json` shows of one message, for comparing with the exports.
struct JsonFields {
  // The timestamp is a number because the messages are sorted by it. The other fields stay text,
  // ready to be joined into, or compared with, what the exporters print. The order of the fields
  // matters to the brace initialiser in MessagesOf.
  uint64_t timestamp = 0;
  std::string pid, tid, component, number, text;
};
// Picks the fields out with one pattern instead of a JSON parser, so it depends on the order in
// which rytrace writes the keys. The text keeps its JSON escapes, which the caller has to allow
// for when comparing.
std::vector<JsonFields> MessagesOf(const std::vector<std::string>& json_lines) {
  std::vector<JsonFields> out;
  const std::regex fields(
      R"re("timestamp":(\d+),"pid":(\d+),"tid":(\d+),.*"number":(\d+),.*)re"
      R"re("component":"([^"]*)","text":"((?:[^"\\]|\\.)*)"\})re");
  for (const std::string& line : json_lines) {
    std::smatch m;
    // rfind with position 0 is a starts-with test: it passes over objects of other types, such as
    // the lost ones. A message that does not fit the pattern is passed over too and shows up as a
    // wrong count in the caller.
    if (line.rfind("{\"type\":\"message\"", 0) != 0 || !std::regex_search(line, m, fields))
      continue;
    // Component is capture 5 and number capture 4, swapped here because the struct has component
    // first while the JSON has number first.
    out.push_back({std::stoull(m[1].str()), m[2], m[3], m[5], m[4], m[6]});
  }
  // The exports put messages in time order.
  std::stable_sort(out.begin(), out.end(), [](const JsonFields& a, const JsonFields& b) {
    return a.timestamp < b.timestamp;
  });
  return out;
}

// One recorded run goes through three outputs: the JSON lines give the expected messages, and the
// Chrome and CTF exports are then held against them. Outside programs read the exports, python3
// with the check script and babeltrace2, so a file that only rytrace could read would not pass.
TEST(RytraceExportTest, ARealRunOnATimelineAsChromeJsonAndCtf) {
  std::string file = TempPath("export.rytrace");
  std::string chrome = TempPath("export.json");
  std::string ctf = TempPath("export.ctf");
  ChildProcess run({RytracePath(), "run", "--level", "5", "--output", file, "--", RyhostPath(),
                    "--main", "rycon", "--plug", "rybus", "--plug", "rycomms"});
  run.Wait();
  ChildProcess json({RytracePath(), "format", "--json", file});
  ASSERT_EQ(json.Wait(), 0) << json.Stderr();
  std::vector<JsonFields> messages = MessagesOf(json.StdoutLines());
  // Guards against a run that recorded almost nothing, for which the comparisons below would pass
  // without showing much.
  ASSERT_GT(messages.size(), 10u) << json.Stdout();

  // Chrome: valid by the format's rules, one instant event per message, a lost counter.
  ChildProcess to_chrome({RytracePath(), "export", "--chrome", chrome, file});
  ASSERT_EQ(to_chrome.Wait(), 0) << to_chrome.Stderr();
  // The check script prints how many events of each kind it found. The whole line is compared, so
  // an extra or missing event fails even when the file is valid.
  ChildProcess check({"/usr/bin/python3", RY_CHROME_TRACE_CHECK, chrome});
  EXPECT_EQ(check.Wait(), 0) << check.Stdout() << check.Stderr();
  EXPECT_EQ(check.Stdout(), "instant " + std::to_string(messages.size()) + " counter 1\n");
  std::string events = ReadFile(chrome);
  // Without a thread_name metadata event a viewer has just a number for the thread. The pid is
  // taken from the first message, as it differs from run to run.
  EXPECT_NE(events.find("\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + messages[0].pid),
            std::string::npos);
  EXPECT_NE(events.find("\"args\":{\"lost\":0}"), std::string::npos);

  // CTF: babeltrace2 reads every message, in order, with its fields.
  ChildProcess to_ctf({RytracePath(), "export", "--ctf", ctf, file});
  ASSERT_EQ(to_ctf.Wait(), 0) << to_ctf.Stderr();
  ChildProcess babeltrace({"/usr/bin/babeltrace2", ctf});
  ASSERT_EQ(babeltrace.Wait(), 0) << babeltrace.Stderr();
  std::vector<std::string> lines = babeltrace.StdoutLines();
  // Has to be an ASSERT: the loop below uses one index for both lists and would read past the end
  // of messages if babeltrace2 printed more lines.
  ASSERT_EQ(lines.size(), messages.size()) << babeltrace.Stdout();
  // Takes a babeltrace2 line apart: clock time with nine decimals, the delta in parentheses, the
  // event name as component:number, the context fields pid and tid, and the start of the text.
  const std::regex event(R"(^\[(\d\d:\d\d:\d\d\.\d{9})\] \(\S+\) (\S+):(\d+): \{ pid = (\d+), )"
                         R"(tid = (\d+) \}, \{ text = ")");
  std::string previous;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, event));
    EXPECT_EQ(m[2].str() + ":" + m[3].str(), messages[i].component + ":" + messages[i].number);
    EXPECT_EQ(m[4].str(), messages[i].pid);
    EXPECT_EQ(m[5].str(), messages[i].tid);
    // Comparing as strings works because every part of the time has a fixed number of digits.
    // Equal times are allowed, as two messages can share one.
    EXPECT_GE(m[1].str(), previous);  // in time order
    previous = m[1].str();
    // The JSON text is still escaped, and babeltrace2 need not write quotes and backslashes the
    // same way, so texts that contain them are left out of this comparison. Their other fields
    // have been checked above.
    if (messages[i].text.find_first_of("\"\\") == std::string::npos) {
      EXPECT_NE(lines[i].find("text = \"" + messages[i].text + "\""), std::string::npos);
    }
  }
  // The arguments are fields of their kinds: a refused policy's name and error number.
  EXPECT_TRUE(Contains(lines, std::regex(R"( process:25: .*, arg1 = "\w+Policy", arg2 = 50 \}$)")))
      << babeltrace.Stdout();
  unlink(file.c_str());
  unlink(chrome.c_str());
  // rmdir removes an empty folder only, so the two files of the CTF trace have to go first.
  unlink((ctf + "/metadata").c_str());
  unlink((ctf + "/stream").c_str());
  rmdir(ctf.c_str());
}

// Compares two separate runs of ryhost, one plain and one folded while it runs. This relies on
// ryhost giving the same number of refused policies each time.
TEST(RytraceRunTest, SummaryFoldsWhileTheRunGoesOn) {
  ChildProcess plain({RytracePath(), "run", "--level", "3", "--", RyhostPath()});
  plain.Wait();
  const std::regex refused(" Warning process 25: ");
  size_t messages = 0;
  for (const std::string& line : plain.StdoutLines()) messages += std::regex_search(line, refused);
  // With a single warning the final check, fewer lines than messages, could not hold.
  ASSERT_GT(messages, 1u) << plain.Stdout();

  // Live, a group is shown once it has been still for a moment: every message is in a line,
  // counted, and the burst at start-up takes fewer lines than it has messages.
  ChildProcess summary({RytracePath(), "run", "--summary", "--level", "3", "--", RyhostPath()});
  summary.Wait();
  const std::regex count(R"( \[(\d+) times\]$)");
  size_t lines = 0, counted = 0;
  for (const std::string& line : summary.StdoutLines()) {
    if (!std::regex_search(line, refused)) continue;
    ++lines;
    std::smatch m;
    // A line without "[N times]" stands for one message. Lines for 5, 1 and 2 messages give lines
    // = 3 and counted = 8, and 8 is what the plain run must have shown.
    counted += std::regex_search(line, m, count) ? std::stoul(m[1].str()) : 1;
  }
  EXPECT_EQ(counted, messages) << summary.Stdout();
  // How the messages fall into groups depends on timing, so the number of lines is not fixed. It
  // just has to be smaller, which means that at least one fold took place.
  EXPECT_LT(lines, messages) << summary.Stdout();
}

// The run at level 5 gives the exit status to expect, which shows that the level changes what is
// printed and not how the command ends.
TEST(RytraceRunTest, LevelThreeLeavesTheVerboseMessagesOut) {
  ChildProcess verbose({RytracePath(), "run", "--level", "5", "--", RyhostPath()});
  int verbose_status = verbose.Wait();
  ChildProcess run({RytracePath(), "run", "--level", "3", "--", RyhostPath()});
  EXPECT_EQ(run.Wait(), verbose_status);
  EXPECT_FALSE(Contains(run.StdoutLines(), kSequenceStarted)) << run.Stdout();
  EXPECT_FALSE(Contains(run.StdoutLines(), kResult)) << run.Stdout();
  // The two patterns above name particular messages; this one covers the whole level, including
  // verbose messages of other components.
  EXPECT_FALSE(Contains(run.StdoutLines(), std::regex(" Verbose "))) << run.Stdout();
}

// The file must hold what was printed live. The test then damages the file in two ways, cut short
// and replaced by other text, and each must give its own error and the status 125.
TEST(RytraceRunTest, OutputFileFormatsToTheSameLinesAndATruncatedOneToAnError) {
  std::string file = TempPath("run.rytrace");
  ChildProcess run({RytracePath(), "run", "--level", "5", "--output", file, "--", RyhostPath()});
  run.Wait();
  ASSERT_TRUE(Contains(run.StdoutLines(), kSequenceStarted)) << run.Stdout() << run.Stderr();

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  // Compared byte for byte, times included. Both print local time, and both processes inherit the
  // same time zone from the test.
  EXPECT_EQ(format.Stdout(), run.Stdout());

  // Cut the file inside its last record: the records before it are shown, then the error.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string cut = TempPath("cut.rytrace");
  // Three bytes are fewer than a record's header takes, so the cut falls inside the last record
  // and leaves the ones before it whole.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
  ChildProcess truncated({RytracePath(), "format", cut});
  EXPECT_EQ(truncated.Wait(), 125);
  std::vector<std::string> all = run.StdoutLines();
  std::vector<std::string> shown = truncated.StdoutLines();
  // Just the cut record may be missing. Checked before std::equal, which walks the whole of shown
  // along all and needs all to be at least as long.
  ASSERT_EQ(shown.size() + 1, all.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), all.begin()));
  EXPECT_NE(truncated.Stderr().find(cut + ": truncated: record at byte "), std::string::npos)
      << truncated.Stderr();

  // Opening for output alone empties the file first, so nothing of the cut trace is left behind
  // the new text.
  std::ofstream(cut, std::ios::binary) << "not a trace file at all";
  ChildProcess malformed({RytracePath(), "format", cut});
  EXPECT_EQ(malformed.Wait(), 125);
  EXPECT_EQ(malformed.Stderr(), "rytrace: " + cut + ": not a trace file (bad magic)\n");
  unlink(file.c_str());
  unlink(cut.c_str());
}

TEST(RytraceRunTest, ExitStatusIsTheCommands) {
  // The status rytrace run must exit with for each command. An ordinary exit is passed on, death
  // by a signal gives 128 plus its number, so kill -9 gives 137, and a command that cannot be
  // found gives 127, as in a shell.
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
    // The "--" ends rytrace's own options, so that "-c" reaches the shell.
    std::vector<std::string> argv = {RytracePath(), "run", "--"};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    ChildProcess run(argv);
    EXPECT_EQ(run.Wait(), c.status) << run.Stderr();
  }
}

// Two runs overlap, each with three messages marked by a word of its own. The test passes if each
// run shows its own three and nothing of the other's.
TEST(RytraceRunTest, RunsSideBySideNeverSeeEachOthersMessages) {
  auto start = [](const std::string& marker) {
    // No shell is involved, so "$pid" reaches the fixture as written, and the fixture puts its own
    // process id in its place. That lets the test compare the id in the text with the id in the
    // record. The pointer lets both children exist before either is waited for.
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
    // Exactly three, so a lost message fails as surely as one from the other run. An ASSERT, as
    // lines[0] is read next.
    ASSERT_EQ(lines.size(), 3u) << run->Stdout();
    std::smatch match;
    // The captures are the pid from the line's ids, the marker and the pid from the text. For
    // "Version alpha-4711" they are alpha and 4711. They point into lines[0], which lives to the
    // end of the loop body.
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

// Walks a named session through its life: a provider that was there before it, one that came
// later, a second start refused, an update, messages, stop, and a second stop refused. The steps
// depend on each other, so moving one changes what the next should see.
TEST(RytraceStartTest, NamedSessionEnablesProvidersUntilStopped) {
  PrivateRuntimeDir runtime;
  // The same environment goes to each process that takes part in the session. It points them at
  // the private folder, where they find each other and do not meet sessions running elsewhere on
  // the machine.
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("start.rytrace");
  ChildProcess early({FixturePath()}, env);  // running before the session
  ASSERT_FALSE(early.WaitForPrefix("ready").empty());
  ChildProcess session({RytracePath(), "start", "named", "--level", "4", "--output", file}, env);
  // The true asks for standard error, where rytrace announces the session; standard output is kept
  // for messages. Waiting for the announcement matters, as commands sent earlier might find no
  // session.
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'named' is running", true).empty())
      << session.Stderr();
  // The numbers are the level and the flags. No --flags was given to start, so the 1 is the
  // default.
  EXPECT_EQ(early.WaitForPrefix("enable"), "enable 4 1");
  ChildProcess late({FixturePath()}, env);  // started after it
  EXPECT_EQ(late.WaitForPrefix("ready"), "ready " + std::to_string(late.pid()) + " 1");

  // The refused start must also leave the first session as it was, since the rest of the test goes
  // on using it.
  ChildProcess twice({RytracePath(), "start", "named"}, env);
  EXPECT_EQ(twice.Wait(), 125);
  EXPECT_EQ(twice.Stderr(), "rytrace: a session named 'named' is already running\n");

  ChildProcess update({RytracePath(), "update", "named", "--level", "2", "--flags", "3"}, env);
  EXPECT_EQ(update.Wait(), 0) << update.Stderr();
  // The prefix includes the 2 because "enable" alone would find the earlier line "enable 4 1"
  // again. The flags 3 and the level 2 arrive together in one notification.
  EXPECT_EQ(early.WaitForPrefix("enable 2"), "enable 2 3");

  early.Send("text 24 from-early");
  late.Send("text 24 from-late");
  // Both messages must have come through before the session is stopped. They are waited for one by
  // one and by content, since two processes have no fixed order between them.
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
  // The session's process ends by itself with 0 after stop, and its output is complete from here
  // on. Comparing it with the file before this point could miss lines.
  EXPECT_EQ(session.Wait(), 0) << session.Stderr();
  // Both providers have to learn that the session is gone, the one that was running before it as
  // well as the one started under it.
  EXPECT_EQ(early.WaitForPrefix("disable"), "disable");
  EXPECT_EQ(late.WaitForPrefix("disable"), "disable");

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  EXPECT_EQ(format.Stdout(), session.Stdout());
  EXPECT_EQ(format.StdoutLines().size(), 2u) << format.Stdout();

  ChildProcess again({RytracePath(), "stop", "named"}, env);
  EXPECT_EQ(again.Wait(), 125);
  EXPECT_EQ(again.Stderr(), "rytrace: no session named 'named' is running\n");
  unlink(file.c_str());
}

// A session for all processes and a run for one want the same messages of ryhost. The run must get
// them, and the wider session, which at level 5 would show them too, must stay empty.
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
  // The exact comparison is possible because the session announces itself on standard error.
  EXPECT_EQ(session.Stdout(), "");
}

// Interrupting the foreground process has to end the session in an orderly way: status 0, and the
// name free again, which the failing stop confirms.
TEST(RytraceStartTest, InterruptStopsTheSession) {
  PrivateRuntimeDir runtime;
  ChildProcess session({RytracePath(), "start", "interrupted"}, {runtime.Environment()});
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session", true).empty()) << session.Stderr();
  session.Kill(SIGINT);
  EXPECT_EQ(session.Wait(), 0) << session.Stderr();
  ChildProcess stop({RytracePath(), "stop", "interrupted"}, {runtime.Environment()});
  EXPECT_EQ(stop.Wait(), 125);
}

// Each case is a whole command line with the whole of its error text, so changing a message in
// rytrace means changing it here.
TEST(RytraceCommandLineTest, MistakesGiveOneLineAndANonZeroExit) {
  // The error is given without the final newline. A case whose text has "(see rytrace" in it
  // counts as a usage mistake, which decides the exit status expected below.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Joined into several cases, so a change to the list of levels is made in one place. The first
  // operand of each such sum is a std::string, as two literals cannot be added.
  const std::string kLevels =
      "levels are 1 to 5, or critical, error, warning, information (info), verbose";
  const Case cases[] = {
      {{}, "rytrace: missing command (see rytrace --help)"},
      {{"frobnicate"}, "rytrace: unknown command 'frobnicate' (see rytrace --help)"},
      {{"run", "--bogus", "--", "/bin/true"},
       "rytrace: unknown option '--bogus' (see rytrace run --help)"},
      {{"run", "--level"}, "rytrace: option --level needs a value (see rytrace run --help)"},
      {{"run", "--level", "300", "--", "/bin/true"},
       std::string("rytrace: bad value '300' for --level: ") + kLevels +
           " (see rytrace run --help)"},
      {{"run", "--level", "0", "--", "/bin/true"},
       std::string("rytrace: bad value '0' for --level: ") + kLevels + " (see rytrace run --help)"},
      {{"start", "s", "--level", "6"},
       std::string("rytrace: bad value '6' for --level: ") + kLevels +
           " (see rytrace start --help)"},
      {{"update", "s", "--level", "0"},
       std::string("rytrace: bad value '0' for --level: ") + kLevels +
           " (see rytrace update --help)"},
      {{"update", "s", "--level", "6"},
       std::string("rytrace: bad value '6' for --level: ") + kLevels +
           " (see rytrace update --help)"},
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
      {{"--bogus"}, "rytrace: unknown option '--bogus' (see rytrace --help)"},
      {{"format", "-x", "f"}, "rytrace: unknown option '-x' (see rytrace format --help)"},
      {{"format", "--follow=yes", "f"},
       "rytrace: option --follow takes no value (see rytrace format --help)"},
      {{"format", "--level", "9", "f"},
       std::string("rytrace: bad value '9' for --level: ") + kLevels +
           " (see rytrace format --help)"},
      {{"format", "--pid", "12,x", "f"},
       "rytrace: bad value '12,x' for --pid: process ids are numbers above 0 (see rytrace format "
       "--help)"},
      {{"format", "--component", "host,", "f"},
       "rytrace: bad value 'host,' for --component (see rytrace format --help)"},
      {{"format", "--time", "yesterday", "f"},
       "rytrace: bad value 'yesterday' for --time: local, utc or relative (see rytrace format "
       "--help)"},
      {{"format", "--color", "sometimes", "f"},
       "rytrace: bad value 'sometimes' for --color: auto, always or never (see rytrace format "
       "--help)"},
      {{"format", "--co", "x", "f"},
       "rytrace: ambiguous option '--co' (see rytrace format --help)"},
      {{"list", "extra"}, "rytrace: too many arguments (see rytrace list --help)"},
      {{"list", "--level", "3"}, "rytrace: unknown option '--level' (see rytrace list --help)"},
      {{"export", "f"}, "rytrace: missing --chrome FILE or --ctf DIR (see rytrace export --help)"},
      {{"export", "--chrome", "a", "--ctf", "b", "f"},
       "rytrace: give --chrome or --ctf, not both (see rytrace export --help)"},
      {{"export", "--chrome", "a"}, "rytrace: missing the trace file (see rytrace export --help)"},
      {{"export", "--chrome", "a", "/nonexistent.rytrace"},
       "rytrace: /nonexistent.rytrace: No such file or directory"},
      {{"format", "--summary", "--json", "f"},
       "rytrace: --summary folds text lines; it does not go with --json (see rytrace format "
       "--help)"},
      // A slip names the nearest command or option.
      {{"strat", "s"},
       "rytrace: unknown command 'strat'; did you mean 'start'? (see rytrace --help)"},
      {{"lst"}, "rytrace: unknown command 'lst'; did you mean 'list'? (see rytrace --help)"},
      {{"frobnicate"}, "rytrace: unknown command 'frobnicate' (see rytrace --help)"},
      {{"help", "strat"},
       "rytrace: unknown command 'strat'; did you mean 'start'? (see rytrace --help)"},
      {{"help", "run", "start"}, "rytrace: help takes one command (see rytrace --help)"},
      {{"run", "--levle", "5", "--", "/bin/true"},
       "rytrace: unknown option '--levle'; did you mean --level? (see rytrace run --help)"},
      {{"format", "--folow", "f"},
       "rytrace: unknown option '--folow'; did you mean --follow? (see rytrace format --help)"},
      {{"format", "--jsno", "f"},
       "rytrace: unknown option '--jsno'; did you mean --json? (see rytrace format --help)"},
      {{"format", "--frobnicate", "f"},
       "rytrace: unknown option '--frobnicate' (see rytrace format --help)"},
      // rytrace's own failure in run, before the command: 125, not a status the command could give.
      {{"run", "--output", "/nonexistent/folder/file", "--", "/bin/true"},
       "rytrace: cannot create /nonexistent/folder/file: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {RytracePath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error);
    ChildProcess rytrace(argv);
    // A mistake on the command line is 2, a failure of rytrace's own 125.
    EXPECT_EQ(rytrace.Wait(), c.error.find("(see rytrace") != std::string::npos ? 2 : 125);
    // The whole of standard error is compared, so a second line, such as a usage text after the
    // message, would fail.
    EXPECT_EQ(rytrace.Stderr(), c.error + "\n");
    EXPECT_EQ(rytrace.Stdout(), "");
  }
}

// A command added to rytrace has to be added to this list to be covered, as the list is not taken
// from the program.
TEST(RytraceCommandLineTest, EveryCommandHasHelp) {
  const std::vector<std::string> commands = {"run",    "start",  "stop",     "update",
                                             "list",   "format", "export",   "catalogue"};
  ChildProcess top({RytracePath(), "--help"});
  EXPECT_EQ(top.Wait(), 0);
  EXPECT_EQ(top.Stdout().rfind("usage: rytrace COMMAND", 0), 0u);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The two spaces before and the one after the name look for the command's own entry in the
    // list and not for the word in a sentence.
    EXPECT_NE(top.Stdout().find("  " + command + " "), std::string::npos);
    ChildProcess help({RytracePath(), command, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Stdout().rfind("usage: rytrace " + command, 0), 0u) << help.Stdout();
    EXPECT_EQ(help.Stderr(), "");
    ChildProcess version({RytracePath(), command, "--version"});
    EXPECT_EQ(version.Wait(), 0);
    // The version macro must be a string literal, since it is joined with its neighbours by the
    // compiler.
    EXPECT_EQ(version.Stdout(), "rytrace " RY_PROJECT_VERSION "\n");
  }
  ChildProcess version({RytracePath(), "--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Stdout(), "rytrace " RY_PROJECT_VERSION "\n");
  // "help COMMAND" shows the command's help, as "COMMAND --help" does.
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ChildProcess help({RytracePath(), "help", command});
    ChildProcess own({RytracePath(), command, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(own.Wait(), 0);
    // Compared with what the command prints itself, not with a fixed text, so the help can be
    // reworded without touching this test.
    EXPECT_EQ(help.Stdout(), own.Stdout());
    EXPECT_EQ(help.Stderr(), "");
  }
  ChildProcess bare_help({RytracePath(), "help"});
  EXPECT_EQ(bare_help.Wait(), 0);
  EXPECT_EQ(bare_help.Stdout(), top.Stdout());
  // Help that cannot be written is rytrace's own failure.
  for (const char* option : {"--help", "--version"}) {
    // With sh -c the words after the script become $0 and $1, here rytrace and the option, so the
    // path needs no quoting inside the script. Writing to /dev/full fails with "no space left",
    // and exec makes rytrace's status the one the test sees.
    ChildProcess full({"/bin/sh", "-c", "exec \"$0\" list \"$1\" > /dev/full", RytracePath(),
                       option});
    EXPECT_EQ(full.Wait(), 125) << option;
  }
}

// First both commands that write a trace are refused over an existing file, then run replaces it
// with --force. The content afterwards is compared as a whole in each case.
TEST(RytraceOutputTest, AnExistingFileIsReplacedOnlyWithForce) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("existing.rytrace");
  for (const char* command : {"run", "start"}) {
    SCOPED_TRACE(command);
    WriteFile(file, "precious");
    std::vector<std::string> argv = {RytracePath(), command};
    // The two commands differ in what else they must be given, start a session name and run a
    // command. Without it they would fail for that reason and not because of the file.
    if (std::string(command) == "start") argv.push_back("kept");
    argv.insert(argv.end(), {"--output", file});
    if (std::string(command) == "run") argv.insert(argv.end(), {"--", "/bin/echo", "ran"});
    ChildProcess refused(argv, env);
    EXPECT_EQ(refused.Wait(), 125);
    EXPECT_EQ(refused.Stderr(),
              "rytrace: " + file + " already exists; give --force to replace it\n");
    EXPECT_EQ(refused.Stdout(), "");  // nothing ran
    // The refusal has to come before the file is opened for writing, or its old content would
    // already be gone.
    EXPECT_EQ(ReadFile(file), "precious");
  }

  ChildProcess forced({RytracePath(), "run", "--force", "--output", file, "--", "/bin/true"}, env);
  EXPECT_EQ(forced.Wait(), 0) << forced.Stderr();
  // A new file names the catalogue beside rytrace, which run formatted with.
  rytrace::CatalogueHash hash =
      rytrace::HashCatalogueText(ReadFile(tracing_test::BinDir() + "/ryhost.catalogue"));
  // /bin/true sends no messages, so the file must be the header alone: 16 bytes and the 32 of the
  // hash. That also shows nothing of "precious" is left.
  EXPECT_EQ(ReadFile(file), TraceFileFor(std::string(hash.begin(), hash.end()), {}));
  unlink(file.c_str());
}

// SIGKILL leaves a process no moment to flush or close anything, so whatever is in the file
// afterwards was written while the session ran.
TEST(RytraceOutputTest, AKilledSessionKeepsEveryRecordItHadHandedOver) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  std::string file = TempPath("killed.rytrace");
  ChildProcess session({RytracePath(), "start", "killed", "--output", file}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'killed' is running", true).empty())
      << session.Stderr();
  ChildProcess provider({FixturePath()}, env);
  ASSERT_EQ(provider.WaitForPrefix("enable"), "enable 4 1");
  for (const char* text : {"text 24 first", "text 24 second", "text 24 third"}) {
    provider.Send(text);
    // "text 24 " has 8 characters, so the rest is the word itself, such as "first".
    std::string word = std::string(text).substr(8);
    // Waiting for each line before going on settles which records had been handed over when the
    // kill comes: all three. Killing without the wait would make the number depend on timing.
    ASSERT_FALSE(session
                     .WaitForLine([&](const std::string& l) {
                       return l.find("Version " + word) != std::string::npos;
                     })
                     .empty());
  }
  session.Kill(SIGKILL);
  // The helper reports death by a signal as 128 plus its number, so this is 137, and it confirms
  // that the session did not end in any other way.
  EXPECT_EQ(session.Wait(), 128 + SIGKILL);

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  // Record by record the file must match what had been printed, and format must take it as
  // complete, with status 0 and not a truncation error.
  EXPECT_EQ(format.Stdout(), session.Stdout());
  EXPECT_EQ(format.StdoutLines().size(), 3u);
  unlink(file.c_str());
}

// Printing and recording must not depend on each other. The status expected is that of ryhost run
// by itself, without rytrace in between.
TEST(RytraceOutputTest, AClosedStandardOutputEndsThePrintingNotTheRecording) {
  ChildProcess plain({RyhostPath()});
  int ryhost_status = plain.Wait();
  std::string file = TempPath("closed.rytrace");
  // The true runs the command with nobody reading its standard output, so printing fails while the
  // run goes on.
  tracing_test::Finished run =
      RunToEnd({RytracePath(), "run", "--level", "5", "--output", file, "--", RyhostPath()}, true);
  EXPECT_EQ(run.status, ryhost_status) << run.err;

  ChildProcess format({RytracePath(), "format", file});
  EXPECT_EQ(format.Wait(), 0) << format.Stderr();
  // The start message and the result come from both ends of the run, so finding them in the file
  // shows that recording went on after printing had stopped.
  EXPECT_TRUE(Contains(format.StdoutLines(), kSequenceStarted)) << format.Stdout();
  EXPECT_TRUE(Contains(format.StdoutLines(), kResult)) << format.Stdout();
  unlink(file.c_str());
}

// The provider echoes each level and flags it is told, which makes the session's current values
// visible after each update.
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
  // The order matters, as each step starts from the values left by the one before: 5 and 1 become
  // 5 and 3, then 2 and 3, then 3 and 1. The first two change one value and must keep the other.
  const Step steps[] = {
      {{"--flags", "0x3"}, "enable 5 3"},
      {{"--level", "2"}, "enable 2 3"},
      {{"--level", "3", "--flags", "1"}, "enable 3 1"},
  };
  // The line "enable 5 1" from the start of the session was the first. Counting up before each
  // wait asks for the second, third and fourth, so an earlier line is not taken for the answer to
  // this update.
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

// The same paths are given to format and to catalogue, as both must refuse them with the same
// cause, each behind its own wording.
TEST(RytraceFormatTest, WhatCannotBeReadGivesOneLineWithTheCause) {
  std::string folder = TempPath("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string fifo = TempPath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string unreadable = TempPath("unreadable.rytrace");
  // The content is a valid empty trace, so the permission is the one thing that can stop it from
  // being read.
  WriteFile(unreadable, TraceFile({}));
  chmod(unreadable.c_str(), 0);
  struct Case {
    std::string path;
    std::string cause;
  };
  // These paths would make a careless reader hang: /dev/zero has no end, and opening a FIFO for
  // reading waits for a writer, which never comes here. The kind of file has to be looked at
  // first.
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
    EXPECT_EQ(format.Wait(), 125);
    EXPECT_EQ(format.Stderr(), "rytrace: " + c.path + ": " + c.cause + "\n");
    EXPECT_EQ(format.Stdout(), "");

    ChildProcess catalogue({RytracePath(), "catalogue", "--catalogue", c.path});
    EXPECT_EQ(catalogue.Wait(), 125);
    EXPECT_EQ(catalogue.Stderr(),
              "rytrace: cannot read the catalogue " + c.path + ": " + c.cause + "\n");
    EXPECT_EQ(catalogue.Stdout(), "");
  }
  rmdir(folder.c_str());
  unlink(fifo.c_str());
  unlink(unreadable.c_str());
}

// Compares the peak memory of format on a tiny file and on a large one. Lost records suit this
// because they print almost nothing, so the output does not add to what is measured.
TEST(RytraceFormatTest, ALargeFileIsReadAsAStream) {
  // 64 MiB of lost records: reading it whole would hold all of it.
  constexpr size_t kRecords = (64u << 20) / sizeof(platform::TraceLostRecord);
  std::string small = TempPath("small.rytrace");
  std::string large = TempPath("large.rytrace");
  WriteFile(small, TraceFile({LostRecord(1)}));
  {
    std::ofstream out(large, std::ios::binary | std::ios::trunc);
    out << TraceFile({});
    std::string block;
    // The records are written in blocks of 4096, which is much faster than one at a time and keeps
    // the test itself from holding the whole file.
    for (int i = 0; i < 4096; ++i) block += LostRecord(1);
    // The division drops a remainder, so the file has kRecords / 4096 full blocks. The count
    // expected below repeats this with kRecords / 4096 * 4096 and has to change along with the
    // loop.
    for (size_t i = 0; i < kRecords / 4096; ++i) out << block;
  }
  tracing_test::Finished base = RunToEnd({RytracePath(), "format", small});
  EXPECT_EQ(base.status, 0) << base.err;
  tracing_test::Finished big = RunToEnd({RytracePath(), "format", large});
  EXPECT_EQ(big.status, 0) << big.err;
  // Consecutive lost records of one process make one report, then the total.
  std::string count = std::to_string(kRecords / 4096 * 4096);
  EXPECT_EQ(big.err, "rytrace: " + count + " message(s) of process 42 lost\nrytrace: " + count +
                         " message(s) lost in all\n");
  // Taking the small run's peak away leaves the part that grows with the file. The limit is 8 MiB,
  // an eighth of the file, so reading it whole cannot pass while ordinary variation can.
  EXPECT_LT(big.max_rss_kib - base.max_rss_kib, 8 * 1024)
      << "small " << base.max_rss_kib << " KiB, large " << big.max_rss_kib << " KiB";
  unlink(small.c_str());
  unlink(large.c_str());
}

// Text from a catalogue ends up on a terminal in three ways: listed, formatted into a message and
// quoted in an error. Each must show control bytes as visible escapes.
TEST(RytraceFormatTest, CatalogueTextReachesTheTerminalEscaped) {
  std::string catalogue = TempPath("hostile.catalogue");
  std::string trace = TempPath("hostile.rytrace");
  const std::string guid = "{F68EC684-9EB6-327A-9BE9-525E3E970BB7}";
  // The line has an ESC sequence in the component, another with a BEL in the text, then C2 9B, a
  // C1 control in UTF-8, and a bare 9B that is not valid UTF-8. Tabs separate the fields and have
  // to stay as they are.
  WriteFile(catalogue,
            guid + "\t24\t4\tho\x1B[2Jst\tstr\tVersion \x1B]0;owned\x07 {1}\xC2\x9B\x9B\n");
  WriteFile(trace, TraceFile({HostMessage(24, "1.0")}));

  ChildProcess list({RytracePath(), "catalogue", "--catalogue", catalogue});
  EXPECT_EQ(list.Wait(), 0) << list.Stderr();
  EXPECT_FALSE(HasControl(list.Stdout())) << list.Stdout();
  // The listing escapes byte by byte: C2 9B becomes \xC2\x9B and the bare 9B becomes \x9B. The {1}
  // stays, since no message is being formatted.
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
  EXPECT_EQ(refused.Wait(), 125);
  EXPECT_EQ(refused.Stderr(),
            "rytrace: " + catalogue + ":1: unknown argument kind 'u6\\x1B[2J4'\n");
  unlink(catalogue.c_str());
  unlink(trace.c_str());
}

// A catalogue of three host trace points in two components and three levels, for the views.
const char kViewCatalogue[] =
    "{F68EC684-9EB6-327A-9BE9-525E3E970BB7}\t24\t4\thost\tstr\tVersion {1}\n"
    "{F68EC684-9EB6-327A-9BE9-525E3E970BB7}\t25\t2\tloader\tstr\tLoad failed: {1}\n"
    "{F68EC684-9EB6-327A-9BE9-525E3E970BB7}\t26\t5\thost\tstr\tDetail {1}\n";

// Gives each test a fresh catalogue and trace. Some tests overwrite trace_, so the files are
// written in SetUp for each test and not once for them all.
class RytraceViewTest : public testing::Test {
 protected:
  void SetUp() override {
    catalogue_ = TempPath("view.catalogue");
    trace_ = TempPath("view.rytrace");
    WriteFile(catalogue_, kViewCatalogue);
    // Five records with one timestamp: messages 24 and 26 from process 100, message 25, three lost
    // and message 99 from process 200. Number 99 is missing from the catalogue on purpose. Many
    // expectations below are counts and positions in this list, so changing it affects most of the
    // class.
    WriteFile(trace_, TraceFile({HostMessage(24, "one", 100), HostMessage(25, "two", 200),
                                 LostRecord(3, 200), HostMessage(26, "three", 100),
                                 HostMessage(99, "unknown", 200)}));
  }
  void TearDown() override {
    unlink(catalogue_.c_str());
    unlink(trace_.c_str());
  }

  // The lines `rytrace format` shows of the file with these options, in UTC.
  std::vector<std::string> Shown(const std::vector<std::string>& options,
                                 std::string* err = nullptr) {
    // UTC is set here so that the lines do not depend on the machine's time zone. The options of
    // the test come last.
    std::vector<std::string> argv = {RytracePath(), "format", trace_, "--catalogue",
                                     catalogue_,    "--time", "utc"};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess format(argv);
    // An EXPECT and not an ASSERT, as an ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(format.Wait(), 0) << format.Stderr();
    if (err != nullptr) *err = format.Stderr();
    return format.StdoutLines();
  }

  std::string catalogue_;
  std::string trace_;
};

// The end of each line, after the time and ids.
std::vector<std::string> Texts(const std::vector<std::string>& lines) {
  // In "2023-11-14 22:13:20.000000Z 100/100 Error loader 25: ..." the second space ends the time
  // and the third ends the ids; the text starts after that. Relative times have no date and so one
  // word fewer, so such lines must not be passed in.
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    size_t ids = line.find(' ', line.find(' ') + 1);
    texts.push_back(line.substr(line.find(' ', ids + 1) + 1));
  }
  return texts;
}

TEST_F(RytraceViewTest, FiltersChooseByLevelComponentAndProcess) {
  // The hex is the argument as stored: 75 6E 6B 6E 6F 77 6E spells "unknown", and 00 is its
  // terminator.
  const std::string unknown =
      "- {F68EC684-9EB6-327A-9BE9-525E3E970BB7} 99: not in the catalogue, arguments "
      "756E6B6E6F776E00";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> texts;
  };
  // A level shows the messages at or below it: with 4, Information (4) and Error (2) pass and
  // Verbose (5) does not. The unknown message has no level or component to judge by, so those
  // filters let it through; a filter by process can still drop it, as with --pid 100. Repeated
  // options add up.
  const Case cases[] = {
      {{},
       {"Information host 24: Version one", "Error loader 25: Load failed: two",
        "Verbose host 26: Detail three", unknown}},
      {{"--level", "4"},
       {"Information host 24: Version one", "Error loader 25: Load failed: two", unknown}},
      {{"-l", "2"}, {"Error loader 25: Load failed: two", unknown}},
      // By name, as rycon takes levels too.
      {{"--level", "info"},
       {"Information host 24: Version one", "Error loader 25: Load failed: two", unknown}},
      {{"--level", "Warning"}, {"Error loader 25: Load failed: two", unknown}},
      {{"-l", "verbose"},
       {"Information host 24: Version one", "Error loader 25: Load failed: two",
        "Verbose host 26: Detail three", unknown}},
      {{"--component", "host"},
       {"Information host 24: Version one", "Verbose host 26: Detail three", unknown}},
      {{"--component=loader", "--level", "3"}, {"Error loader 25: Load failed: two", unknown}},
      {{"-c", "loader,host", "--level", "4"},
       {"Information host 24: Version one", "Error loader 25: Load failed: two", unknown}},
      {{"--pid", "100"}, {"Information host 24: Version one", "Verbose host 26: Detail three"}},
      {{"--pid", "200", "--component", "host"}, {unknown}},
      {{"-p", "300", "-p", "100", "--level", "4"}, {"Information host 24: Version one"}},
      {{"--pid", "12345"}, {}},
  };
  for (const Case& c : cases) {
    std::string options;
    for (const std::string& o : c.options) options += o + " ";
    SCOPED_TRACE(options);
    EXPECT_EQ(Texts(Shown(c.options)), c.texts);
  }
  // Drops are shown for the processes shown.
  std::string err;
  // The trace's one lost record belongs to process 200, so with process 100 chosen neither the
  // report nor the total may appear.
  Shown({"--pid", "100"}, &err);
  EXPECT_EQ(err, "");
  Shown({"--pid", "200"}, &err);
  EXPECT_EQ(err, "rytrace: 3 message(s) of process 200 lost\nrytrace: 3 message(s) lost in all\n");
}

// A misspelt component would otherwise look like a trace without messages. It is a warning and no
// error: Shown still expects the status 0.
TEST_F(RytraceViewTest, AComponentTheCatalogueLacksIsWarnedOf) {
  std::string err;
  EXPECT_TRUE(Shown({"--component", "hots"}, &err).size() == 1u);  // the unknown message only
  EXPECT_NE(err.find("rytrace: warning: the catalogue has no component 'hots'\n"),
            std::string::npos)
      << err;
}

TEST_F(RytraceViewTest, TimeIsUtcLocalOrRelativeWithTheZoneMarked) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::string first;
  };
  // The timestamp is 1700000000 seconds, 22:13:20 UTC on 14 November 2023. In a POSIX TZ value the
  // sign is reversed, so IST-5:30 lies 5:30 east of UTC and gives 03:43:20 on the next day. That
  // case has no --time option and so tests the default too.
  const Case cases[] = {
      {{"--time", "utc"}, {}, "2023-11-14 22:13:20.000000Z 100/100 "},
      {{"--time", "local"}, {"TZ=UTC0"}, "2023-11-14 22:13:20.000000+00:00 100/100 "},
      {{}, {"TZ=IST-5:30"}, "2023-11-15 03:43:20.000000+05:30 100/100 "},
      {{"--time", "relative"}, {}, "+0.000000 100/100 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<std::string> argv = {RytracePath(), "format", trace_, "--catalogue", catalogue_};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    ChildProcess format(argv, c.environment);
    EXPECT_EQ(format.Wait(), 0) << format.Stderr();
    ASSERT_FALSE(format.StdoutLines().empty());
    EXPECT_EQ(format.StdoutLines()[0].rfind(c.first, 0), 0u) << format.StdoutLines()[0];
  }
  // Relative times count from the first message shown.
  std::string file = TempPath("relative.rytrace");
  // The second message comes 1,250,000,000 ns after the first, which must be shown as +1.250000.
  WriteFile(file, TraceFile({HostMessage(24, "a", 7, 1700000000000000000ull),
                             HostMessage(24, "b", 7, 1700000001250000000ull)}));
  ChildProcess relative(
      {RytracePath(), "format", "--time=relative", "--catalogue", catalogue_, file});
  EXPECT_EQ(relative.Wait(), 0);
  ASSERT_EQ(relative.StdoutLines().size(), 2u);
  EXPECT_EQ(relative.StdoutLines()[1].rfind("+1.250000 7/7 Information host 24: Version b", 0), 0u)
      << relative.StdoutLines()[1];
  unlink(file.c_str());
}

TEST_F(RytraceViewTest, SummaryFoldsConsecutiveMessagesOfOneKindFromOneProcess) {
  // Seven warnings of one kind at start-up, one a repeat, then another kind; one of the first
  // kind from another process; then a gap (lost messages) between two of one kind.
  std::vector<std::string> records;
  // Seven messages with six different values: the second A adds to the count but not to the list,
  // giving "A, B, C, D, E, F [7 times]".
  for (const char* policy : {"A", "B", "C", "A", "D", "E", "F"})
    records.push_back(HostMessage(25, policy, 100));
  records.push_back(HostMessage(24, "1.0", 100));
  records.push_back(HostMessage(25, "G", 200));
  records.push_back(HostMessage(25, "H", 100));
  records.push_back(LostRecord(2, 100));
  records.push_back(HostMessage(25, "I", 100));
  records.push_back(HostMessage(99, "unknown", 100));
  records.push_back(HostMessage(99, "unknown", 100));
  WriteFile(trace_, TraceFile(records));
  std::string err;
  std::vector<std::string> lines = Shown({"--summary"}, &err);
  EXPECT_EQ(Texts(lines),
            (std::vector<std::string>{
                "Error loader 25: Load failed: A, B, C, D, E, F [7 times]",
                "Information host 24: Version 1.0",
                "Error loader 25: Load failed: G",
                "Error loader 25: Load failed: H",
                "Error loader 25: Load failed: I",
                // Messages the catalogue does not know are shown one by one.
                "- {F68EC684-9EB6-327A-9BE9-525E3E970BB7} 99: not in the catalogue, arguments "
                "756E6B6E6F776E00",
                "- {F68EC684-9EB6-327A-9BE9-525E3E970BB7} 99: not in the catalogue, arguments "
                "756E6B6E6F776E00",
            }));
  // The folded line carries the first message's time and ids.
  ASSERT_FALSE(lines.empty());
  // All messages here have the same time, so it is the ids that tell: the line belongs to process
  // 100 and stands where its first message stood.
  EXPECT_EQ(lines[0].rfind("2023-11-14 22:13:20.000000Z 100/100 Error", 0), 0u) << lines[0];
  EXPECT_EQ(err, "rytrace: 2 message(s) of process 100 lost\nrytrace: 2 message(s) lost in all\n");
  // More values than a line lists are counted.
  records.clear();
  // Ten different values, of which a line lists eight; the other two become "and 2 more", while
  // the count in brackets is still 10.
  for (int i = 0; i < 10; ++i) records.push_back(HostMessage(26, std::to_string(i), 100));
  WriteFile(trace_, TraceFile(records));
  EXPECT_EQ(Texts(Shown({"--summary"})),
            (std::vector<std::string>{
                "Verbose host 26: Detail 0, 1, 2, 3, 4, 5, 6, 7 and 2 more [10 times]"}));
  // Without --summary every message has its line.
  EXPECT_EQ(Shown({}).size(), 10u);
}

// The recorded-run test covers exports with a full set of known messages. This one has the exact
// trace of the fixture, so drops and a message without a catalogue entry can be checked to the
// letter.
TEST_F(RytraceViewTest, ExportsCarryDropsAndUnknownMessages) {
  std::string chrome = TempPath("view.json");
  std::string ctf = TempPath("view.ctf");
  ChildProcess to_chrome({RytracePath(), "export", "--catalogue", catalogue_, "--chrome", chrome,
                          trace_});
  ASSERT_EQ(to_chrome.Wait(), 0) << to_chrome.Stderr();
  ChildProcess check({"/usr/bin/python3", RY_CHROME_TRACE_CHECK, chrome});
  EXPECT_EQ(check.Wait(), 0) << check.Stdout();
  // Four messages; a counter per process, the lost one rising to 3.
  EXPECT_EQ(check.Stdout(), "instant 4 counter 3\n");
  std::string events = ReadFile(chrome);
  // The lost record belongs to process 200 and to no thread, hence tid 0. The time is 0.000
  // because the messages all have one timestamp and the export counts from there.
  EXPECT_NE(events.find("\"name\":\"lost messages\",\"ph\":\"C\",\"ts\":0.000,\"pid\":200,"
                        "\"tid\":0,\"args\":{\"lost\":3}"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("\"name\":\"Load failed: two\",\"cat\":\"loader\",\"ph\":\"i\""),
            std::string::npos);
  EXPECT_NE(events.find("\"cat\":\"unknown\""), std::string::npos);

  // An existing output is kept unless --force.
  ChildProcess again({RytracePath(), "export", "--catalogue", catalogue_, "--chrome", chrome,
                      trace_});
  EXPECT_EQ(again.Wait(), 125);
  EXPECT_EQ(again.Stderr(), "rytrace: " + chrome + " already exists; give --force to replace it\n");
  ChildProcess forced({RytracePath(), "export", "--catalogue", catalogue_, "--force", "--chrome",
                       chrome, trace_});
  EXPECT_EQ(forced.Wait(), 0) << forced.Stderr();

  ChildProcess to_ctf({RytracePath(), "export", "--catalogue", catalogue_, "--ctf", ctf, trace_});
  ASSERT_EQ(to_ctf.Wait(), 0) << to_ctf.Stderr();
  ChildProcess babeltrace({"/usr/bin/babeltrace2", ctf});
  ASSERT_EQ(babeltrace.Wait(), 0) << babeltrace.Stderr();
  std::vector<std::string> texts;
  // Cuts off the time and the delta in parentheses, so that event names and fields are left to
  // compare.
  for (const std::string& line : babeltrace.StdoutLines())
    texts.push_back(line.substr(line.find(") ") + 2));
  // The drop is an event of its own and keeps its place between the messages. The unknown message
  // carries its guid and number as fields, so a reader can still identify it without taking the
  // text apart.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "host:24: { pid = 100, tid = 100 }, { text = \"Version one\", arg1 = \"one\" }",
                "loader:25: { pid = 200, tid = 200 }, { text = \"Load failed: two\", arg1 = "
                "\"two\" }",
                "lost: { pid = 200, tid = 0 }, { count = 3 }",
                "host:26: { pid = 100, tid = 100 }, { text = \"Detail three\", arg1 = \"three\" }",
                "unknown: { pid = 200, tid = 200 }, { guid = "
                "\"{F68EC684-9EB6-327A-9BE9-525E3E970BB7}\", number = 99, text = "
                "\"{F68EC684-9EB6-327A-9BE9-525E3E970BB7} 99: not in the catalogue, arguments "
                "756E6B6E6F776E00\" }",
            }))
      << babeltrace.Stdout();
  unlink(chrome.c_str());
  unlink((ctf + "/metadata").c_str());
  unlink((ctf + "/stream").c_str());
  rmdir(ctf.c_str());
}

TEST_F(RytraceViewTest, ColourOnlyWhenAskedOrOnATerminal) {
  // Standard output is a pipe here: auto gives none, NO_COLOR or not.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--color", "auto"}, {"--color=never"}})
    for (const std::string& line : Shown(options)) EXPECT_EQ(line.find('\x1B'), std::string::npos);
  // With colour forced on, the level alone is wrapped: ESC[31m switches to red and ESC[0m back, so
  // the words around it stay plain. The second line is used because it is the Error. The other
  // spelling, --colour, must give the same lines.
  std::vector<std::string> always = Shown({"--color", "always"});
  ASSERT_EQ(always.size(), 4u);
  EXPECT_NE(always[1].find(" \x1B[31mError\x1B[0m loader 25: "), std::string::npos) << always[1];
  EXPECT_EQ(Shown({"--colour", "always"}), always);
}

TEST_F(RytraceViewTest, JsonGivesOneObjectPerLineWithTheDropsInTheStream) {
  std::string err;
  // Process 200 has message 25, the lost record and message 99, so three lines are expected in
  // that order. The lost record is one of them, which lets a program reading the stream see where
  // messages are missing.
  std::vector<std::string> lines = Shown({"--json", "--pid", "200"}, &err);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("{\"type\":\"message\",\"time\":\"2023-11-14T22:13:20.000000000Z\",", 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("\"pid\":200,\"tid\":200,"), std::string::npos);
  EXPECT_NE(lines[0].find("\"known\":true,\"level\":2,\"level_name\":\"Error\",\"component\":"
                          "\"loader\",\"text\":\"Load failed: two\"}"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "{\"type\":\"lost\",\"pid\":200,\"count\":3}");
  // A message the catalogue lacks still gives an object, with null for the level and not a made-up
  // number.
  EXPECT_NE(lines[2].find("\"known\":false,\"level\":null"), std::string::npos) << lines[2];
  EXPECT_EQ(err, "rytrace: 3 message(s) of process 200 lost\nrytrace: 3 message(s) lost in all\n");
}

TEST_F(RytraceViewTest, ATraceFileOfAnotherCatalogueIsWarnedOf) {
  // A SHA-256 hash has 32 bytes. The temporary hash lives until the end of the statement, long
  // enough for the string to copy it.
  std::string ours(reinterpret_cast<const char*>(rytrace::HashCatalogueText(kViewCatalogue).data()),
                   32);
  std::string theirs(reinterpret_cast<const char*>(rytrace::HashCatalogueText("other").data()), 32);
  std::string file = TempPath("hashed.rytrace");
  struct Case {
    std::string bytes;
    bool warned;
  };
  // In each case the message and the catalogue given to format are the same and just the file's
  // header differs, so a difference in the warning can come from nowhere else. The first-version
  // header has no field for a hash, so there is nothing to compare.
  const Case cases[] = {
      {TraceFileFor(ours, {HostMessage(24, "x")}), false},
      {TraceFileFor(theirs, {HostMessage(24, "x")}), true},
      {TraceFileFor(std::string(32, '\0'), {HostMessage(24, "x")}), false},  // unknown
      {TraceFile({HostMessage(24, "x")}), false},                            // first version
  };
  for (const Case& c : cases) {
    WriteFile(file, c.bytes);
    ChildProcess format({RytracePath(), "format", "--catalogue", catalogue_, file});
    EXPECT_EQ(format.Wait(), 0) << format.Stderr();
    EXPECT_EQ(Texts(format.StdoutLines()),
              std::vector<std::string>{"Information host 24: Version x"});
    // The hash quoted is the one in the file, not that of the catalogue in use, so the reader can
    // look for the catalogue that belongs to the recording.
    std::string warning = "rytrace: warning: " + file +
                          " was recorded with another catalogue (SHA-256 " +
                          rytrace::HashText(rytrace::HashCatalogueText("other")) +
                          "); messages may be shown wrongly or in hex\n";
    EXPECT_EQ(format.Stderr(), c.warned ? warning : "");
  }
  unlink(file.c_str());

  // A run records the hash of the catalogue it formats with.
  std::string recorded = TempPath("recorded.rytrace");
  ChildProcess run(
      {RytracePath(), "run", "--catalogue", catalogue_, "--output", recorded, "--", "/bin/true"});
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();
  // /bin/true logs nothing, so the file is the header alone and can be compared whole.
  EXPECT_EQ(ReadFile(recorded), TraceFileFor(ours, {}));
  unlink(recorded.c_str());
}

TEST_F(RytraceViewTest, OptionsComeAnywhereAndDashDashEndsThem) {
  std::vector<std::string> before = Shown({});
  ChildProcess after({RytracePath(), "format", trace_, "--time", "utc", "--catalogue", catalogue_});
  EXPECT_EQ(after.Wait(), 0) << after.Stderr();
  EXPECT_EQ(after.StdoutLines(), before);
  // A long option may be shortened as long as it fits one option only; --co, which fits both
  // --component and --color, is refused among the mistakes above. With --lev 2 the Error and the
  // unknown message remain, hence two lines.
  ChildProcess abbreviated(
      {RytracePath(), "format", "--cat", catalogue_, "--ti=utc", "--lev", "2", trace_});
  EXPECT_EQ(abbreviated.Wait(), 0) << abbreviated.Stderr();
  EXPECT_EQ(abbreviated.StdoutLines().size(), 2u);

  // After "--" a file may start with '-'.
  std::string dashed = "-dashed-" + std::to_string(getpid()) + ".rytrace";
  std::string dashed_path = testing::TempDir() + "/" + dashed;
  CopyFileForTest(trace_, dashed_path);
  // The words after the script become $0 to $3. Changing into the folder first is necessary: with
  // its folder in front the name would begin with a slash, and the "--" would not be tested.
  ChildProcess run({"/bin/sh", "-c",
                    "cd \"$0\" && exec \"$1\" format --time utc --catalogue \"$2\" -- \"$3\"",
                    testing::TempDir(), RytracePath(), catalogue_, dashed});
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();
  EXPECT_EQ(run.StdoutLines(), before);
  unlink(dashed_path.c_str());

  // run: the options end at the command; what follows is the command's own.
  ChildProcess command({RytracePath(), "run", "--level", "5", "/bin/echo", "--level", "--help"});
  EXPECT_EQ(command.Wait(), 0) << command.Stderr();
  EXPECT_EQ(command.Stdout(), "--level --help\n");
}

// Goes through the three ways following can end: an interrupt, nobody reading the output and a
// file that shrinks. The first two end with 0, the last with 125.
TEST_F(RytraceViewTest, FollowShowsWhatIsAppendedUntilInterrupted) {
  std::string file = TempPath("growing.rytrace");
  WriteFile(file, TraceFile({HostMessage(24, "first")}));
  ChildProcess follow({RytracePath(), "format", "--follow", "--catalogue", catalogue_, file});
  // The first message must be on screen before anything is appended; otherwise the later ones
  // could be read at the start and following would not be tested.
  ASSERT_FALSE(follow
                   .WaitForLine([](const std::string& l) {
                     return l.find("Version first") != std::string::npos;
                   })
                   .empty())
      << follow.Stderr();
  {
    // A record written in two pieces is shown once it is whole.
    std::string record = HostMessage(25, "second");
    // Opened for appending, because emptying the file first would look like shrinking, which the
    // follower treats as an error.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    // 20 bytes are less than the record's fixed part. The flush puts them into the file, and the
    // pause gives the follower time to come upon half a record, which it has to wait for and not
    // report as truncated.
    out << record.substr(0, 20) << std::flush;
    usleep(100 * 1000);
    out << record.substr(20) << HostMessage(24, "third") << std::flush;
  }
  // The third message stands behind the second in the file, so once it is shown the second has
  // been dealt with too.
  EXPECT_FALSE(follow
                   .WaitForLine([](const std::string& l) {
                     return l.find("Version third") != std::string::npos;
                   })
                   .empty())
      << follow.Stderr();
  follow.Kill(SIGINT);
  EXPECT_EQ(follow.Wait(), 0) << follow.Stderr();
  EXPECT_EQ(Texts(follow.StdoutLines()),
            (std::vector<std::string>{"Information host 24: Version first",
                                      "Error loader 25: Load failed: second",
                                      "Information host 24: Version third"}));
  EXPECT_EQ(follow.Stderr(), "");

  // Nobody reading what it shows ends the following too.
  tracing_test::Finished unread =
      RunToEnd({RytracePath(), "format", "--follow", "--catalogue", catalogue_, file}, true);
  EXPECT_EQ(unread.status, 0) << unread.err;

  // A file that shrinks under the follower is an error.
  ChildProcess shrunk({RytracePath(), "format", "-f", "--catalogue", catalogue_, file});
  // An empty prefix fits any line. Once a line has been shown the follower has read beyond the
  // header, so cutting the file back to the header below is sure to be seen as shrinking.
  ASSERT_FALSE(shrunk.WaitForPrefix("").empty());
  WriteFile(file, TraceFile({}));
  EXPECT_EQ(shrunk.Wait(), 125);
  EXPECT_EQ(shrunk.Stderr(), "rytrace: " + file + ": the file shrank while it was followed\n");
  unlink(file.c_str());
}

TEST(RytraceListTest, ShowsTheRunningSessions) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  ChildProcess empty({RytracePath(), "list"}, env);
  EXPECT_EQ(empty.Wait(), 0) << empty.Stderr();
  // Having no sessions is not an error: the heading is printed alone.
  ASSERT_EQ(empty.StdoutLines().size(), 1u);
  EXPECT_EQ(empty.StdoutLines()[0].rfind("NAME ", 0), 0u);

  ChildProcess session({RytracePath(), "start", "listed", "--level", "3", "--flags", "0x5"}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'listed' is running", true).empty())
      << session.Stderr();
  ChildProcess provider({FixturePath()}, env);
  ASSERT_EQ(provider.WaitForPrefix("enable"), "enable 3 5");
  provider.Send("text 24 one");
  provider.Send("text 24 two");
  // The counts in the list are checked exactly, so both messages must have reached the session
  // first.
  ASSERT_FALSE(session
                   .WaitForLine([](const std::string& l) {
                     return l.find("Version two") != std::string::npos;
                   })
                   .empty());

  ChildProcess list({RytracePath(), "list"}, env);
  EXPECT_EQ(list.Wait(), 0) << list.Stderr();
  ASSERT_EQ(list.StdoutLines().size(), 2u) << list.Stdout();
  // After the name come the level, the flags, the number of processes, the records and the lost
  // messages: one provider, two records, none lost. The number of spaces is left open, as the
  // columns may change in width.
  EXPECT_TRUE(std::regex_match(list.StdoutLines()[1],
                               std::regex(R"(listed +3 0x00000005 +1 +2 +0  every process)")))
      << list.StdoutLines()[1];
  ChildProcess json({RytracePath(), "list", "--json"}, env);
  EXPECT_EQ(json.Wait(), 0) << json.Stderr();
  EXPECT_EQ(json.Stdout(),
            "{\"name\":\"listed\",\"answered\":true,\"level\":3,\"flags\":5,\"processes\":1,"
            "\"records\":2,\"lost\":0,\"process_filter\":null}\n");

  // A run's session is there too, for its one process.
  ChildProcess run({RytracePath(), "run", "--", FixturePath()}, env);
  std::string ready = run.WaitForPrefix("ready");
  ASSERT_FALSE(ready.empty()) << run.Stderr();
  // The line is "ready PID N". The pid starts at 6, after "ready ", and goes to the next space: in
  // "ready 1234 1" that space is at 10, so 4 characters are taken.
  std::string child = ready.substr(6, ready.find(' ', 6) - 6);
  ChildProcess both({RytracePath(), "list"}, env);
  EXPECT_EQ(both.Wait(), 0) << both.Stderr();
  ASSERT_EQ(both.StdoutLines().size(), 3u) << both.Stdout();
  // A run names its session after the pid of rytrace, while the process it is limited to is the
  // child's, so two different ids appear in the line. Level 4 and flags 1 are the defaults.
  EXPECT_TRUE(std::regex_match(both.StdoutLines()[2],
                               std::regex("run-" + std::to_string(run.pid()) +
                                          R"( +4 0x00000001 +1 +0 +0  process )" + child)))
      << both.StdoutLines()[2];
  // The end of its input makes the fixture exit, which ends the run and its session.
  run.CloseStdin();
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();

  ChildProcess stop({RytracePath(), "stop", "listed"}, env);
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  EXPECT_EQ(session.Wait(), 0);
  ChildProcess after({RytracePath(), "list"}, env);
  EXPECT_EQ(after.Wait(), 0);
  EXPECT_EQ(after.StdoutLines().size(), 1u) << after.Stdout();
}

// Drops are reported per process while the session runs, not only when it ends.
TEST(RytraceDropsTest, AreReportedPerProcessAsTheyHappen) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  ChildProcess session({RytracePath(), "start", "flooded"}, env);
  ASSERT_FALSE(session.WaitForPrefix("rytrace: session 'flooded' is running", true).empty())
      << session.Stderr();
  ChildProcess provider({FixturePath()}, env);
  ASSERT_EQ(provider.WaitForPrefix("enable"), "enable 4 1");
  std::string pid = std::to_string(provider.pid());
  // Anchored at both ends and tied to this provider's pid, so that the closing line "lost in all"
  // cannot be taken for a report made while running.
  const std::regex report("^rytrace: \\d+ message\\(s\\) of process " + pid + " lost$");
  // Far more than the ring holds, written faster than lines can be printed.
  std::string reported;
  // Whether a burst overflows the ring depends on how the two processes are scheduled, so up to 20
  // are tried and the loop stops at the first report.
  for (int burst = 0; burst < 20 && reported.empty(); ++burst) {
    provider.Send("emit 24 400000");
    // Asks for the "emitted" line of this burst by its number, so the wait for a report begins
    // once the provider has finished writing.
    ASSERT_FALSE(provider.WaitForPrefix("emitted", false, burst + 1).empty());
    // Looks at standard error for up to three seconds. An empty answer means no report yet and
    // leads to the next burst, not to a failure.
    reported =
        session.WaitForLine([&](const std::string& l) { return std::regex_match(l, report); }, true,
                            1, std::chrono::milliseconds(3000));
  }
  ASSERT_FALSE(reported.empty()) << session.Stderr();
  // The session still runs, the provider too: the report came while it happened.
  EXPECT_EQ(session.Wait(std::chrono::milliseconds(0)), -1);
  ChildProcess list({RytracePath(), "list"}, env);
  EXPECT_EQ(list.Wait(), 0) << list.Stderr();
  ASSERT_EQ(list.StdoutLines().size(), 2u) << list.Stdout();
  // The record count may be any number, but the lost count must begin with a digit from 1 to 9, so
  // zero does not fit.
  EXPECT_TRUE(
      std::regex_match(list.StdoutLines()[1],
                       std::regex(R"(flooded +4 0x00000001 +1 +\d+ +[1-9]\d*  every process)")))
      << list.StdoutLines()[1];
  provider.Send("quit");
  EXPECT_EQ(provider.Wait(), 0);
  ChildProcess stop({RytracePath(), "stop", "flooded"}, env);
  EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  EXPECT_EQ(session.Wait(), 0);
  // The total comes last, after the session has stopped. The newline before it in the pattern
  // requires other lines to have come first.
  EXPECT_TRUE(std::regex_search(session.Stderr(),
                                std::regex("\nrytrace: \\d+ message\\(s\\) lost in all\n$")))
      << session.Stderr();
}

}  // namespace
