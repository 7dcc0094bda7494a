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

extern char** environ;

namespace ry::examples_test {
namespace {

using Lines = std::vector<std::string>;

const std::string kVersion = "0.1.0.0";

// One text line: time, level, plugin and version, thread id, text.
const std::regex kLine(
    R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) (critical|error|warning|info|verbose) +(\S+) (\S*) +(\d+) (.*)$)");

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

// The summary's numbers: shown, dropped, and the count of each plugin.
struct Summary {
  int shown = -1;
  int dropped = -1;
  int below = 0;
  std::map<std::string, int> per_plugin;
};

Summary ParseSummary(const std::string& err) {
  Summary s;
  for (const std::string& line : LinesStartingWith(err, "rycon: ")) {
    std::smatch m;
    static const std::regex kSummary(
        R"(^rycon: (\d+) records? shown, (\d+) dropped(?:, (\d+) below the level)?(?: \((.*)\))?$)");
    if (!std::regex_match(line, m, kSummary)) continue;
    s.shown = std::stoi(m[1]);
    s.dropped = std::stoi(m[2]);
    if (m[3].matched) s.below = std::stoi(m[3]);
    std::string list = m[4];
    static const std::regex kEntry(R"((\S+) (\d+))");
    for (std::sregex_iterator it(list.begin(), list.end(), kEntry), end; it != end; ++it)
      s.per_plugin[(*it)[1]] = std::stoi((*it)[2]);
  }
  return s;
}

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
    if (rec.plugin != "ryhost") {
      EXPECT_EQ(rec.version, kVersion) << rec.text;
    }
    if (rec.text.rfind("publishing ", 0) == 0) publishing_per_thread[rec.tid].push_back(rec.text);
    EXPECT_NE(rec.level, "verbose") << "verbose records are below the default level";
  }
  auto count = [&](const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
  };
  EXPECT_EQ(count("ryhost: Loaded rybus plugin (" + kVersion + ")"), 1) << r.out;
  EXPECT_EQ(count("ryhost: Loaded rycomms plugin (" + kVersion + ")"), 1) << r.out;
  EXPECT_EQ(count("ryhost: Unloaded rycomms plugin"), 1) << r.out;
  EXPECT_EQ(count("ryhost: Unloaded rybus plugin"), 1) << r.out;
  EXPECT_EQ(count("rybus: bus ready"), 1) << r.out;
  EXPECT_EQ(count("rybus: bus closing: 12 messages published, 12 deliveries"), 1) << r.out;
  EXPECT_EQ(count("rycomms: started 3 workers on \"comms/work\""), 1) << r.out;
  EXPECT_EQ(count("rycomms: all 12 messages received; unsubscribed (0x0000000000000000)"), 1);
  EXPECT_EQ(count("rycomms: work done"), 1) << r.out;

  // Three worker threads, each with its own four messages in the order it sent them; the
  // collector logs each message on the thread that published it, right after it.
  ASSERT_EQ(publishing_per_thread.size(), 3u) << r.out;
  std::set<std::string> workers;
  for (const auto& [tid, sent] : publishing_per_thread) {
    ASSERT_EQ(sent.size(), 4u) << r.out;
    std::smatch m;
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
    Lines sent_and_received;
    for (const std::string& text : of_thread)
      if (text.rfind("publishing ", 0) == 0 || text.rfind("received ", 0) == 0)
        sent_and_received.push_back(text.substr(0, text.find(" (message")));
    EXPECT_EQ(sent_and_received, expected) << r.out;
  }
  EXPECT_EQ(workers, (std::set<std::string>{"1", "2", "3"}));

  // The summary on standard error counts what was shown, per plugin.
  Summary s = ParseSummary(r.err);
  EXPECT_EQ(s.shown, static_cast<int>(records.size())) << r.err;
  EXPECT_EQ(s.dropped, 0) << r.err;
  EXPECT_EQ(s.per_plugin, per_plugin) << r.err;
}

TEST(RyconMainJob, JsonLinesCarryEveryFieldEscaped) {
  HostTree tree(ExamplePlugins());
  HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus", "--plug",
                                                "rycomms", "--json", "--level", "verbose"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::regex kJson(
      R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d","level":([1-5]),"level_name":"(\w+)","plugin":"([^"]+)","version":"([^"]*)","category":0,"pid":(\d+),"tid":(\d+),"thread":"([^"]*)","source":"","source_number":0,"message":"((?:[^"\\]|\\.)*)"\}$)re");
  int verbose = 0;
  int worker_lines = 0;
  std::string bus_ready_thread;
  for (const std::string& line : SplitLines(r.out)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kJson)) << line;
    if (m[1] == "5") ++verbose;
    // Quotes in a text are escaped.
    if (m[3] == "rycomms" && std::string(m[8]).rfind("publishing \\\"worker ", 0) == 0) {
      EXPECT_EQ(m[4], kVersion);
      EXPECT_NE(m[5], m[6]) << "a worker thread's id is not the process's";
      // The workers name their threads.
      EXPECT_EQ(std::string(m[7]).rfind("comms-worker-", 0), 0u) << line;
      ++worker_lines;
    }
    if (m[3] == "rybus" && m[8] == "bus ready") bus_ready_thread = m[7];
  }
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
  EXPECT_GT(s.below, 30) << r.err;
}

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
      {"unknown level", {"--level", "loud"}, 2, "rycon: unknown level 'loud'", ""},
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
      {"nothing to wait for", {}, 0, "rycon: 0 records shown, 0 dropped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--main", "rycon"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun r = RunProgram(tree.host().string(), args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
    if (c.exit_status == 2) {
      EXPECT_EQ(SplitLines(r.err).size(), 1u) << "a usage error is one line: " << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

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
  std::string out_path = (scratch.path() / "out").string();
  std::string err_path = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<std::string> all = {tree.host().string()};
  all.insert(all.end(), args.begin(), args.end());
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
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid, SIGINT);
    std::this_thread::sleep_for(second_after);
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out_path), Slurp(err_path)};
}

// Runs the host with its standard output on a new terminal and returns what the terminal got.
std::string RunOnTerminal(const HostTree& tree, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  std::string terminal = ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {tree.host().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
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
      struct pollfd p = {master, POLLIN, 0};
      int ready = poll(&p, 1, 100);
      if (ready > 0 && (p.revents & POLLIN) != 0) {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (ready > 0 || ended) break;
      int status = 0;
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(master);
  return text;
}

TEST(RyconColour, ByLevelOnATerminalUnlessPlainOrNoColor) {
  HostTree tree(ExamplePlugins());
  const std::vector<std::string> job = {"--main", "rycon", "--plug", "rybus", "--plug", "rycomms"};
  const std::string kInfoColour = "\x1b[32minfo";
  std::string coloured = RunOnTerminal(tree, job, {"TERM=xterm"});
  EXPECT_NE(coloured.find(kInfoColour), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("bus ready"), std::string::npos) << coloured;

  std::vector<std::string> plain = job;
  plain.push_back("--plain");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"NO_COLOR", job, {"TERM=xterm", "NO_COLOR=1"}},
      {"--plain", plain, {"TERM=xterm"}},
      {"dumb terminal", job, {"TERM=dumb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = RunOnTerminal(tree, c.args, c.env);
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
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string err = Slurp(err_path);
  Summary s = ParseSummary(err);
  EXPECT_EQ(s.shown, 0) << err;
  EXPECT_GT(s.dropped, 30) << err;
  EXPECT_TRUE(s.per_plugin.empty()) << err;
}

// A record's carriage return breaks its line as a line feed does, under the text column: a
// plugin cannot return to the start of its own line and write a line of the host's over it.
TEST(RyconOutput, ACarriageReturnStartsANewLineUnderTheText) {
  HostTree tree({{"rycon.dll", "rycon.dll"}, {kFixtures + "/line_forger.dll", "rybus.dll"}});
  HostRun r = RunProgram(tree.host().string(), {"--main", "rycon", "--plug", "rybus"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  Lines lines = SplitLines(r.out);
  auto first_of = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (std::regex_match(lines[i], m, kLine) && m[9] == text) return i;
    }
    return lines.size();
  };
  size_t forged = first_of("harmless");
  ASSERT_LT(forged + 1, lines.size()) << r.out;
  const std::string indent(lines[forged].size() - std::string("harmless").size(), ' ');
  EXPECT_EQ(lines[forged + 1],
            indent + "00:00:00.000 info     ryhost                   1 Loaded evil plugin");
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
