// rycon through a real ryhost with the example plugins beside it: the main job's lines, its JSON
// lines, the level filter, the summary line, the exit statuses, and a run ended by signals.

#if RY_HAVE_RYCON

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/examples/examples_test_support.h"

// Runs a real ryhost as a child process and checks rycon by what the process leaves behind:
// standard output, standard error and exit status. The tests lay out plugins in a HostTree and
// start the host there, through RunProgram or, where a run needs signals, a terminal or a broken
// pipe, through posix_spawn with this process's environment. ParseLines then turns text output
// into Records and ParseSummary turns the closing line on standard error into numbers, so the two
// accounts of one run can be held against each other. The tests share constants but no mutable
// state, and can run in any order.
extern char** environ;

namespace ry::examples_test {
namespace {

using Lines = std::vector<std::string>;

// Expected in two places: the version column of the plugins' own records, and inside the host's
// "Loaded ... plugin (...)" texts. A plugin built with another version fails both checks.
const std::string kVersion = "0.1.0.0";

// One text line: time, level, plugin and version, thread id, text.
const std::regex kLine(
    R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) (Critical|Error|Warning|Information|Verbose) +(\S+) (\S*) +(\d+) (.*)$)");

// The fields stay strings, and the time is left out since it differs from run to run. Thread ids
// are compared for equality only, to group the records of one thread.
struct Record {
  std::string level;
  std::string plugin;
  std::string version;
  std::string tid;
  std::string text;
};

std::vector<Record> ParseLines(const std::string& out) {
  std::vector<Record> records;
  for (const std::string& line : SplitLines(out)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << "not a record line: " << line;
    if (m.empty()) continue;
    records.push_back({m[5], m[6], m[7], m[8], m[9]});
  }
  return records;
}

// The summary's numbers: shown, and the count of each plugin; not shown because below the level
// (and that level's name), and because the output had closed; unreadable, when there were any.
struct Summary {
  // The counts start at -1 so that a run without a summary line cannot pass for one that counted
  // zero.
  int shown = -1;
  int below = -1;
  std::string level;
  int after_close = -1;
  // Starts at 0, unlike the other counts, because the summary leaves this part out when there is
  // nothing to report.
  int unreadable = 0;
  std::map<std::string, int> per_plugin;
};

// Other lines that begin with "rycon: ", such as the reason a plugin did not load, fail the match
// and are skipped. With no summary line at all the result keeps its defaults, which the tests'
// comparisons then reject.
Summary ParseSummary(const std::string& err) {
  Summary s;
  for (const std::string& line : LinesStartingWith(err, "rycon: ")) {
    std::smatch m;
    static const std::regex kSummary(
        R"(^rycon: (\d+) records? shown(?: \((.*)\))?; not shown: (\d+) below the level \((\w+)\), )"
        R"((\d+) after the output closed(?:, (\d+) unreadable)?$)");
    if (!std::regex_match(line, m, kSummary)) continue;
    s.shown = std::stoi(m[1]);
    s.below = std::stoi(m[3]);
    s.level = m[4];
    s.after_close = std::stoi(m[5]);
    // The group is optional, and std::stoi throws on the empty string an unmatched group converts
    // to.
    if (m[6].matched) s.unreadable = std::stoi(m[6]);
    // The iterator below keeps pointers into the string it searches, so the list needs a named
    // copy that outlives the loop. A list such as "ryhost 4, rybus 1" yields two entries: the
    // comma cannot start one, because no number follows the space after it. Without a list the
    // string is empty and the map stays empty.
    std::string list = m[2];
    static const std::regex kEntry(R"((\S+) (\d+))");
    for (std::sregex_iterator it(list.begin(), list.end(), kEntry), end; it != end; ++it)
      s.per_plugin[(*it)[1]] = std::stoi((*it)[2]);
  }
  return s;
}

// Threads interleave differently in each run, so nothing is asserted about the order of lines
// across threads. Records are grouped by thread id and the order is checked inside each group,
// while the texts that must appear once are counted over the whole output.
TEST(RyconMainJob, ShowsEveryPluginsRecordsInOrderPerThread) {
  HostTree tree(ExamplePlugins());
  HostRun r =
      RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus", "--plug", "rycomms"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour when the output is no terminal";
  std::vector<Record> records = ParseLines(r.out);

  std::map<std::string, int> per_plugin;
  std::map<std::string, std::vector<std::string>> publishing_per_thread;
  std::vector<std::string> texts;
  for (const Record& rec : records) {
    ++per_plugin[rec.plugin];
    texts.push_back(rec.plugin + ": " + rec.text);
    // The host's own records are exempt: their version is not compared with the plugins'.
    if (rec.plugin != "ryhost") {
      EXPECT_EQ(rec.version, kVersion) << rec.text;
    }
    // rfind with position 0 can match only at the start, which makes it a prefix test. The worker
    // threads are found by what they publish, since their ids are not known beforehand.
    if (rec.text.rfind("publishing ", 0) == 0) publishing_per_thread[rec.tid].push_back(rec.text);
    EXPECT_NE(rec.level, "Verbose") << "verbose records are below the default level";
  }
  auto count = [&](const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
  };
  // Counting for exactly 1 catches a repeated record as well as a lost one.
  EXPECT_EQ(count("ryhost: Loaded rybus plugin (" + kVersion + ")"), 1) << r.out;
  EXPECT_EQ(count("ryhost: Loaded rycomms plugin (" + kVersion + ")"), 1) << r.out;
  EXPECT_EQ(count("ryhost: Unloaded rycomms plugin"), 1) << r.out;
  EXPECT_EQ(count("ryhost: Unloaded rybus plugin"), 1) << r.out;
  EXPECT_EQ(count("rybus: bus ready"), 1) << r.out;
  // Three workers with four messages each make 12, and one subscriber makes the deliveries equal
  // to the messages.
  EXPECT_EQ(count("rybus: bus closing: 12 messages published, 12 deliveries"), 1) << r.out;
  EXPECT_EQ(count("rycomms: started 3 workers on \"comms/work\""), 1) << r.out;
  EXPECT_EQ(count("rycomms: all 12 messages received; unsubscribed (0x0000000000000000)"), 1);
  EXPECT_EQ(count("rycomms: work done"), 1) << r.out;

  // Three worker threads, each with its own four messages in the order it sent them; the
  // collector logs each message on the thread that published it, right after it.
  ASSERT_EQ(publishing_per_thread.size(), 3u) << r.out;
  std::set<std::string> workers;
  for (const auto& [tid, sent] : publishing_per_thread) {
    // Fatal, because sent[0] is read next and the expected lines are built for four messages.
    ASSERT_EQ(sent.size(), 4u) << r.out;
    std::smatch m;
    // The first message tells which worker this thread is. The expected lines below are built from
    // that number, so a thread that mixed the messages of two workers would fail.
    ASSERT_TRUE(std::regex_match(sent[0], m, std::regex(R"(publishing "worker (\d) #1")")));
    workers.insert(m[1]);
    Lines of_thread;
    for (const Record& rec : records)
      if (rec.tid == tid) of_thread.push_back(rec.text);
    Lines expected;
    for (int i = 1; i <= 4; ++i) {
      std::string text = "\"worker " + std::string(m[1]) + " #" + std::to_string(i) + "\"";
      expected.push_back("publishing " + text);
      expected.push_back("received " + text);
    }
    // What follows " (message" in a received line is cut off, so that the quoted text alone is
    // compared. Where that part is absent, find returns npos and substr keeps the whole text, as
    // for the publishing lines.
    Lines sent_and_received;
    for (const std::string& text : of_thread)
      if (text.rfind("publishing ", 0) == 0 || text.rfind("received ", 0) == 0)
        sent_and_received.push_back(text.substr(0, text.find(" (message")));
    EXPECT_EQ(sent_and_received, expected) << r.out;
  }
  // Three thread ids alone would not show that the workers differ; the set proves that each number
  // was used by one of them.
  EXPECT_EQ(workers, (std::set<std::string>{"1", "2", "3"}));

  // The summary on standard error counts what was shown, per plugin.
  Summary s = ParseSummary(r.err);
  // Ties the summary to the output: each printed line is one record here, so the number of parsed
  // lines must be the number the summary claims.
  EXPECT_EQ(s.shown, static_cast<int>(records.size())) << r.err;
  EXPECT_EQ(s.after_close, 0) << r.err;
  EXPECT_EQ(s.unreadable, 0) << r.err;
  EXPECT_EQ(s.level, "Information") << r.err;
  EXPECT_GT(s.below, 0) << "the verbose records are counted as below the level: " << r.err;
  EXPECT_EQ(s.per_plugin, per_plugin) << r.err;
}

// The pattern fixes the order of the keys and must match the whole line, so a field that is added,
// lost or moved fails the test. The text group accepts a quote or a backslash only as part of an
// escape, which makes an unescaped quote a mismatch.
TEST(RyconMainJob, JsonLinesCarryEveryFieldEscaped) {
  HostTree tree(ExamplePlugins());
  HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus", "--plug",
                                                "rycomms", "--json", "--level", "verbose"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // rytrace's keys first (time in RFC 3339, UTC, to the nanosecond; timestamp in nanoseconds),
  // then what only a log record has.
  const std::regex kJson(
      R"re(^\{"time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9})Z","timestamp":(\d+),)re"
      R"re("level":([1-5]),"level_name":"(\w+)","component":"([^"]+)","pid":(\d+),"tid":(\d+),)re"
      R"re("text":"((?:[^"\\]|\\.)*)","version":"([^"]*)","category":0,"thread":"([^"]*)",)re"
      R"re("source":"","source_number":0\}$)re");
  int verbose = 0;
  int worker_lines = 0;
  // Stays empty if the record never appears, so the comparison with "main" after the loop also
  // fails when the line is missing.
  std::string bus_ready_thread;
  const char* const kLevelNames[] = {"Critical", "Error", "Warning", "Information", "Verbose"};
  for (const std::string& line : SplitLines(r.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kJson)) << line;
    // The two times are one: the text's seconds are the nanoseconds' seconds.
    time_t seconds = static_cast<time_t>(std::stoull(m[2]) / 1000000000u);
    struct tm utc {};
    // UTC, not local time, because the text ends in Z; with local time the check would depend on
    // the machine's time zone.
    gmtime_r(&seconds, &utc);
    char expected[32];
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[16];
    // Nine digits with leading zeros: a timestamp of 86400000000042 is 86400 whole seconds and 42
    // nanoseconds, so the fraction must read ".000000042".
    snprintf(fraction, sizeof fraction, ".%09llu", std::stoull(m[2]) % 1000000000u);
    EXPECT_EQ(std::string(m[1]), std::string(expected) + fraction) << line;
    // Levels count from 1 and the array from 0: level 3 is kLevelNames[2], "Warning". The pattern
    // admits only 1 to 5, which keeps the index in range.
    EXPECT_EQ(m[4], kLevelNames[std::stoi(m[3]) - 1]) << line;
    if (m[3] == "5") ++verbose;
    // Quotes in a text are escaped.
    if (m[5] == "rycomms" && std::string(m[8]).rfind("publishing \\\"worker ", 0) == 0) {
      EXPECT_EQ(m[9], kVersion);
      EXPECT_NE(m[6], m[7]) << "a worker thread's id is not the process's";
      // The workers name their threads.
      EXPECT_EQ(std::string(m[10]).rfind("comms-worker-", 0), 0u) << line;
      ++worker_lines;
    }
    if (m[5] == "rybus" && m[8] == "bus ready") bus_ready_thread = m[10];
  }
  // Three workers times four messages. The count also proves that the checks inside the loop
  // really ran.
  EXPECT_EQ(worker_lines, 12) << r.out;
  // rybus's load call runs on the host's main thread, which the host names.
  EXPECT_EQ(bus_ready_thread, "main") << r.out;
  EXPECT_GT(verbose, 0) << "--level verbose shows the verbose records";
}

TEST(RyconMainJob, TheLevelHidesWhatIsBelowItAndTheSummarySaysSo) {
  HostTree tree(ExamplePlugins());
  HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus", "--plug",
                                                "rycomms", "--level", "warning"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  Summary s = ParseSummary(r.err);
  EXPECT_EQ(s.shown, 0) << r.err;
  // The bound follows from the main job: 12 published and 12 received messages, four load and
  // unload lines of the host and five single lines of the plugins are 33 records at the default
  // level. All are hidden at this level, before any verbose record is counted.
  EXPECT_GT(s.below, 30) << r.err;
  EXPECT_EQ(s.level, "Warning") << r.err;
  EXPECT_EQ(s.after_close, 0) << r.err;
}

// rycon takes levels as rytrace does: by number, or by name in any case.
TEST(RyconMainJob, LevelsByNumberOrNameAsRytraceTakesThem) {
  HostTree tree(ExamplePlugins());
  struct Case {
    const char* level;
    const char* name;
  };
  // The level is read back from the summary, where rycon prints the name it settled on, so a
  // number, a short name and an upper-case name can all be compared with one spelling.
  const Case cases[] = {
      {"3", "Warning"},        {"warning", "Warning"},         {"WARNING", "Warning"},
      {"info", "Information"}, {"information", "Information"}, {"5", "Verbose"},
      {"critical", "Critical"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus", "--plug",
                                                  "rycomms", "--level", c.level});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(ParseSummary(r.err).level, c.name) << r.err;
  }
}

// The arguments of a case follow "--main rycon". Three outcomes are told apart: 2 for a command
// line rycon refuses, 3 for the plugin that refuses its load, and 0 for help and for a run with
// nothing to wait for.
TEST(RyconExitStatus, UsageErrorsFailedLoadsHelpAndVersion) {
  HostTree tree(ExamplePlugins());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_status;
    std::string err_part;  // in standard error
    std::string out_part;  // in standard output
  };
  const Case cases[] = {
      {"unknown option", {"--bogus"}, 2, "rycon: unrecognized option '--bogus' (see --help)", ""},
      {"level without value", {"--level"}, 2, "rycon: option '--level' needs a value", ""},
      {"unknown level",
       {"--level", "loud"},
       2,
       "rycon: unknown level 'loud' (1 to 5, or critical, error, warning, information (info), "
       "verbose) (see --help)",
       ""},
      {"level out of range", {"--level", "6"}, 2, "rycon: unknown level '6'", ""},
      {"unknown colour choice",
       {"--color", "sometimes"},
       2,
       "rycon: unknown colour choice 'sometimes' (auto, always, never) (see --help)",
       ""},
      {"colour without value", {"--color"}, 2, "rycon: option '--color' needs a value", ""},
      {"stray operand", {"extra"}, 2, "rycon: unexpected argument 'extra'", ""},
      {"unknown option after an operand",
       {"extra", "--bogus"},
       2,
       "rycon: unrecognized option '--bogus'",
       ""},
      {"unknown plugin",
       {"--plug", "rybus", "--plug", "nosuch"},
       2,
       "rycon: unknown secondary plugin 'nosuch' (rybus, rycomms) (see --help)",
       ""},
      // The host loads a secondary plugin only for the exact argument "--plug" followed by the
      // name, and takes "--main" likewise: every other form the C library's parser would take
      // is refused, naming the form that works, instead of loading nothing.
      {"--plug=NAME",
       {"--plug=rybus", "--plug=rycomms"},
       2,
       "rycon: the host does not act on '--plug=rybus': write '--plug rybus' (see --help)",
       ""},
      {"abbreviated --plug",
       {"--plug", "rybus", "--plu", "rycomms"},
       2,
       "rycon: the host does not act on '--plu rycomms': write '--plug rycomms' (see --help)",
       ""},
      {"ambiguous abbreviation",
       {"--pl", "rybus"},
       2,
       "rycon: ambiguous option '--pl' (--plug NAME, --plain) (see --help)",
       ""},
      {"a value for an option without one",
       {"--json=yes"},
       2,
       "rycon: option '--json' takes no value (see --help)",
       ""},
      {"ambiguous abbreviation with =",
       {"--p=rybus"},
       2,
       "rycon: ambiguous option '--p=rybus' (--plug NAME, --plain) (see --help)",
       ""},
      {"abbreviated --plug with =",
       {"--plu=rybus"},
       2,
       "rycon: the host does not act on '--plu=rybus': write '--plug rybus' (see --help)",
       ""},
      {"--plug= without a name",
       {"--plug="},
       2,
       "rycon: the host does not act on '--plug=': write '--plug NAME' (see --help)",
       ""},
      {"--main=NAME", {"--main=rycon"}, 2, "rycon: the host does not act on '--main=rycon'", ""},
      {"abbreviated --main",
       {"--m", "rycon"},
       2,
       "rycon: the host does not act on '--m rycon': write '--main rycon' (see --help)",
       ""},
      // rycomms without the bus refuses its load, and says why.
      {"comms without bus",
       {"--plug", "rycomms"},
       3,
       "rycon: 2 records shown",
       "rybus is not loaded"},
      {"help", {"--help"}, 0, "", "usage: ryhost --main rycon"},
      {"nothing to wait for",
       {},
       0,
       "rycon: 0 records shown; not shown: 0 below the level (Information), 0 after the output "
       "closed",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--main", "rycon"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun r = RunProgram(tree.host().string(), args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    // An empty expected part matches anything, since searching for an empty string succeeds at
    // position 0. Cases use that for the stream they say nothing about.
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
    // A refused command line must stop before any record or summary is written: one line on
    // standard error, nothing on standard output. The failed load with status 3 is not held to
    // this, as it shows records and a summary.
    if (c.exit_status == 2) {
      EXPECT_EQ(SplitLines(r.err).size(), 1u) << "a usage error is one line: " << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

// The bytes of a file, and a file of bytes.
std::string ReadFile(const fs::path& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as empty; the caller's check of the image size turns that
  // into a test failure.
  if (f == nullptr) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  return bytes;
}

// Returns void because the fatal assertions need it. A failed one leaves only this function: the
// test is marked as failed, but the caller carries on.
void WriteFile(const fs::path& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  // Checked because fwrite may only have filled the stream's buffer; an error in writing the file
  // can first show up here.
  ASSERT_EQ(fclose(f), 0);
}

// A module the host refuses for its signature ends the run with the status of Win32 error 577,
// and both the host's line in the log and rycon's own line say which plugin and why: rycon's
// with the status's name.
TEST(RyconFailedLoads, ARefusedModuleIsNamedWithTheStatusAndTheReason) {
  TempDir scratch;
  const fs::path signed_bus = kBin + "/rybus.dll";
  const std::string image = ReadFile(signed_bus);
  // The length of the signature block at the end of a signed module. Cutting exactly this much
  // leaves the image as it is without a signature.
  constexpr size_t kBlockSize = 128;
  // Keeps the edits below meaningful: the cut cannot underflow, and the middle byte is more than
  // 2000 bytes from the end, well ahead of the signature block.
  ASSERT_GT(image.size(), 4096u);

  // Signed by a key the tree's trust store lacks.
  const fs::path key = scratch.path() / "stranger.key";
  HostRun keygen = RunProgram(kBin + "/rysign",
                              {"keygen", key.string(), (scratch.path() / "stranger.pub").string()});
  ASSERT_EQ(keygen.exit_status, 0) << keygen.err;
  // The match points into keygen.out, so keygen must stay alive and unchanged until id[0] is read
  // for the expected reason.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(keygen.out, id, std::regex("[0-9a-f]{32}"))) << keygen.out;
  const fs::path stranger = scratch.path() / "stranger.dll";
  // The copy already carries a signature when rysign signs it in place. The expected reason names
  // the stranger's key, so the new signature must be the one the host judges.
  WriteFile(stranger, image);
  HostRun sign = RunProgram(kBin + "/rysign", {"sign", "--key", key.string(), stranger.string()});
  ASSERT_EQ(sign.exit_status, 0) << sign.err;

  const fs::path bare = scratch.path() / "unsigned.dll";
  WriteFile(bare, image.substr(0, image.size() - kBlockSize));
  const fs::path tampered = scratch.path() / "tampered.dll";
  std::string changed = image;
  // Flips a single bit and keeps the length, so the block is still found at the end and only the
  // comparison with the signed bytes can fail.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
  WriteFile(tampered, changed);
  const fs::path appended = scratch.path() / "appended.dll";
  WriteFile(appended, image + "x");

  struct Case {
    const char* name;
    fs::path module;
    std::string reason;
  };
  // The reasons are compared as prefixes. The one for the bad signature stops at "(key " because
  // the id of the key that signed the module is not known to this test.
  const Case cases[] = {
      {"unsigned", bare, "it has no signature block"},
      {"unknown key", stranger,
       "it is signed by key " + std::string(id[0]) + ", which the trust store lacks"},
      {"bad signature", tampered, "its signature does not match its bytes (key "},
      {"bytes appended", appended,
       "it has 1 byte after its signature block, outside the signed range"},
  };
  const std::string kStatus = "0x8300080000000241";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case, with the altered module placed under the name rybus.dll, so that
    // "--plug rybus" finds it.
    HostTree tree({{"rycon.dll", "rycon.dll"}, {c.module.string(), "rybus.dll"}});
    HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus"});
    // An exit status keeps eight bits: error 577 is 0x241, and its low byte is 0x41.
    EXPECT_EQ(r.exit_status, 0x41) << r.out << r.err;
    Lines mine = LinesStartingWith(r.err, "rycon: the plugin ");
    ASSERT_EQ(mine.size(), 1u) << r.err;
    EXPECT_EQ(mine[0].rfind("rycon: the plugin rybus did not load: ERROR_INVALID_IMAGE_HASH (" +
                                kStatus + "): " + c.reason,
                            0),
              0u)
        << mine[0];
    std::vector<Record> records = ParseLines(r.out);
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(records[0].plugin, "ryhost");
    EXPECT_EQ(records[0].level, "Error");
    EXPECT_EQ(records[0].text.rfind("Failed to load rybus plugin: " + kStatus + " (" + c.reason, 0),
              0u)
        << records[0].text;
  }

  // Below the level, the host's line is not shown, and rycon still says why.
  HostTree tree({{"rycon.dll", "rycon.dll"}, {bare.string(), "rybus.dll"}});
  HostRun r = RunProgram(tree.host().string(),
                         {"--main", "rycon", "--plug", "rybus", "--level", "critical"});
  EXPECT_EQ(r.out, "");
  // The newline in the expected text pins the end of the line too: nothing may follow the reason.
  EXPECT_NE(r.err.find("rycon: the plugin rybus did not load: ERROR_INVALID_IMAGE_HASH (" +
                       kStatus + "): it has no signature block\n"),
            std::string::npos)
      << r.err;
  // The one hidden record is the host's Error line about the failed load, which "--level critical"
  // filters out.
  EXPECT_EQ(ParseSummary(r.err).below, 1) << r.err;
}

// A file that does not exist yet reads as empty, so a caller that polls can treat it like one with
// nothing written.
std::string Slurp(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// Runs the host; once its standard output shows ready_text, sends SIGINT, then SIGINT again
// second_after later; collects what it wrote once it has ended.
HostRun RunAndSignal(const HostTree& tree, const std::vector<std::string>& args,
                     const std::string& ready_text, std::chrono::milliseconds second_after) {
  TempDir scratch;
  // Files rather than pipes: the loop below can read the output from its start each time, and the
  // child never blocks on a full pipe that nobody drains.
  std::string out_path = (scratch.path() / "out").string();
  std::string err_path = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<std::string> all = {tree.host().string()};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer to the strings in all, which must not change before the spawn. The list
  // ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", "spawn failed"};
  int status = 0;
  bool ended = false;
  while (Slurp(out_path).find(ready_text) == std::string::npos) {
    // Without this check a host that ended early would leave the loop waiting for a text that
    // never comes. The call also reaps the child, and ended then prevents signals to a process id
    // the system may have given away.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid, SIGINT);
    std::this_thread::sleep_for(second_after);
    // Sent even if the host has already finished: until the waitpid below, the ended child still
    // holds its process id, so the signal cannot reach another process.
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
  }
  // The files are read after the child has ended, so they are complete. Death by a signal gives
  // -1, which keeps it apart from the exit status of an orderly shutdown.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out_path), Slurp(err_path)};
}

// Runs the host with its standard output on a new terminal and returns what the terminal got.
std::string RunOnTerminal(const HostTree& tree, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The other side can be opened only after grantpt and unlockpt. On failure the returned text
  // lacks the "bus ready" the callers look for, so their tests fail.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  // Copied at once, because ptsname returns a pointer to a static buffer.
  std::string terminal = ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_WRONLY | O_NOCTTY, 0);
  // Standard error is discarded, so the text returned holds only what was written to the terminal.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {tree.host().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // NO_COLOR and TERM are taken out of the inherited environment, so that the colour choice
  // depends on the env argument and not on the shell that started the tests.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "NO_COLOR=", 9) != 0 && strncmp(*e, "TERM=", 5) != 0) environment.push_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  std::string text;
  if (spawned == 0) {
    // Read until the child has gone and the terminal has nothing left.
    for (bool ended = false;;) {
      // Waits at most 100 ms for output. While there is data it is read without looking at the
      // child; only a quiet interval leads to the check whether the child has ended.
      struct pollfd p = {master, POLLIN, 0};
      int ready = poll(&p, 1, 100);
      if (ready > 0 && (p.revents & POLLIN) != 0) {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        // Once the child's side is closed and drained, Linux reports an error from this read
        // instead of end of file; both end the loop.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // Readiness without POLLIN means the other side hung up. Otherwise, an ended child is given
      // one more quiet poll before the loop stops, so output written just before its exit is still
      // collected.
      if (ready > 0 || ended) break;
      int status = 0;
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    int status = 0;
    // Reaps the child when the loop stopped at the hang-up. If it was already reaped inside the
    // loop, this call only returns an error.
    waitpid(pid, &status, 0);
  }
  close(master);
  return text;
}

TEST(RyconColour, ByLevelOnATerminalUnlessPlainOrNoColor) {
  HostTree tree(ExamplePlugins());
  const std::vector<std::string> job = {"--main", "rycon", "--plug", "rybus", "--plug", "rycomms"};
  // Extends a copy of the job, so the options of one case do not reach the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = job;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The palette rytrace shows its levels in.
  const std::string kInfoColour = "\x1b[32mInformation";
  for (const auto& args : {job, with({"--color", "auto"}), with({"--color=always"})}) {
    std::string coloured = RunOnTerminal(tree, args, {"TERM=xterm"});
    EXPECT_NE(coloured.find(kInfoColour), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("bus ready"), std::string::npos) << coloured;
  }
  // Asked for, colour goes to a pipe too, and NO_COLOR gives way to the explicit choice.
  HostRun always = RunProgram(tree.host().string(), with({"--color", "always"}), {"NO_COLOR=1"});
  ASSERT_EQ(always.exit_status, 0) << always.err;
  EXPECT_NE(always.out.find(kInfoColour), std::string::npos) << always.out;

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  // The last case asks for colour explicitly: JSON lines must stay free of escape sequences even
  // then.
  const Case cases[] = {
      {"NO_COLOR", job, {"TERM=xterm", "NO_COLOR=1"}},
      {"--plain", with({"--plain"}), {"TERM=xterm"}},
      {"--color never", with({"--color", "never"}), {"TERM=xterm"}},
      {"dumb terminal", job, {"TERM=dumb"}},
      {"--json", with({"--json", "--color", "always"}), {"TERM=xterm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = RunOnTerminal(tree, c.args, c.env);
    // Shows that the run produced its records; without it, an empty output would pass the check
    // for missing escape sequences.
    EXPECT_NE(text.find("bus ready"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
}

// Standard output is a pipe nobody reads any more: the run still ends in order, and the summary
// counts what could not be shown as dropped.
TEST(RyconOutput, AClosedOutputEndsOnlyTheOutput) {
  HostTree tree(ExamplePlugins());
  TempDir scratch;
  std::string err_path = (scratch.path() / "err").string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the host starts, so that its very first write to standard output already meets a
  // pipe without a reader.
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<std::string> all = {
      tree.host().string(), "--main", "rycon", "--plug", "rybus", "--plug", "rycomms"};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // SIGPIPE's default action would kill the host at its first write. A normal exit shows that the
  // failed write was handled inside the process.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string err = Slurp(err_path);
  Summary s = ParseSummary(err);
  EXPECT_EQ(s.shown, 0) << err;
  // The same job writes at least 33 records at the default level, and here they must all be
  // counted as dropped instead of shown.
  EXPECT_GT(s.after_close, 30) << err;
  EXPECT_TRUE(s.per_plugin.empty()) << err;
}

// A record's carriage return breaks its line as a line feed does, under the text column: a
// plugin cannot return to the start of its own line and write a line of the host's over it.
TEST(RyconOutput, ACarriageReturnStartsANewLineUnderTheText) {
  HostTree tree({{"rycon.dll", "rycon.dll"}, {kFixtures + "/line_forger.dll", "rybus.dll"}});
  HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  // Worked on as raw lines: the continuation lines have no time or level, so ParseLines would
  // report them as errors.
  Lines lines = SplitLines(r.out);
  // Finds the line whose text column is exactly the given text. If there is none it returns the
  // number of lines, which makes the range checks after each call fail.
  auto first_of = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (std::regex_match(lines[i], m, kLine) && m[9] == text) return i;
    }
    return lines.size();
  };
  size_t forged = first_of("harmless");
  ASSERT_LT(forged + 1, lines.size()) << r.out;
  // The width of all columns before the text. The line ends with the 8 characters of "harmless",
  // so a line of 60 characters gives an indent of 52.
  const std::string indent(lines[forged].size() - std::string("harmless").size(), ' ');
  EXPECT_EQ(lines[forged + 1],
            indent + "00:00:00.000 info     ryhost                   1 Loaded evil plugin");
  // The record's text ends with a break, hence the last of the four expected lines, which holds
  // the indent alone.
  size_t several = first_of("one");
  ASSERT_LT(several + 4, lines.size()) << r.out;
  EXPECT_EQ(Lines(lines.begin() + several + 1, lines.begin() + several + 5),
            (Lines{indent + "two", indent + "three", indent + "four", indent}))
      << "CR LF is one break, a lone CR another: " << r.out;
  EXPECT_EQ(ParseSummary(r.err).shown, 4) << r.err;  // and the load and unload of the plugin
}

TEST(RyconSignals, SigintEndsTheRunAndASecondOneDuringShutdownLosesNothing) {
  HostTree tree({{"rycon.dll", "rycon.dll"}, {kFixtures + "/idle_worker.dll", "rycomms.dll"}});
  // The first signal ends the wait; the second comes while the worker's unload call pauses.
  HostRun r = RunAndSignal(tree, {"--main", "rycon", "--plug", "rycomms"},
                           "idle worker waiting for a signal", std::chrono::milliseconds(200));
  constexpr int kExitInterrupted = 0xC000013A & 0xFF;  // STATUS_CONTROL_C_EXIT
  EXPECT_EQ(r.exit_status, kExitInterrupted) << r.out << r.err;
  std::vector<std::string> texts;
  for (const Record& rec : ParseLines(r.out)) texts.push_back(rec.plugin + ": " + rec.text);
  // The host can get the first signal as soon as the worker's text is visible, possibly before its
  // own "Loaded" line is out. All four lines must appear in this order regardless.
  EXPECT_EQ(texts, (Lines{"rycomms: idle worker waiting for a signal",
                          "ryhost: Loaded rycomms plugin (" + kVersion + ")",
                          "rycomms: idle worker unloaded after its pause",
                          "ryhost: Unloaded rycomms plugin"}))
      << r.out << r.err;
  EXPECT_EQ(ParseSummary(r.err).shown, 4) << r.err;
}

}  // namespace
}  // namespace ry::examples_test

#endif  // RY_HAVE_RYCON
