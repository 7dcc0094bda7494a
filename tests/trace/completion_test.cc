// rytrace's bash completion: the functions of tools/rytrace/completion.bash, called as bash calls
// them, with the words of a command line in COMP_WORDS.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/trace/child_process.h"

namespace {

using tracing_test::ChildProcess;
using tracing_test::PrivateRuntimeDir;
using tracing_test::RytracePath;

// What the completion offers for the last of words (the word being typed, "" for a new one),
// one per line; words[0] is the program as typed.
std::vector<std::string> Complete(const std::vector<std::string>& words,
                                  const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
      "_rytrace && printf '%s\\n' \"${COMPREPLY[@]}\"",
      "bash", RY_RYTRACE_COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  ChildProcess bash(argv, environment);
  EXPECT_EQ(bash.Wait(), 0) << bash.Stderr();
  EXPECT_EQ(bash.Stderr(), "");
  std::vector<std::string> lines = bash.StdoutLines();
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

TEST(RytraceCompletionTest, CommandsOptionsAndValues) {
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words offered;
  };
  const std::string rytrace = RytracePath();
  const Case cases[] = {
      {{rytrace, ""},
       {"run", "start", "stop", "update", "list", "format", "export", "catalogue", "help", "--help",
        "--version"}},
      {{rytrace, "st"}, {"start", "stop"}},
      {{rytrace, "--v"}, {"--version"}},
      {{rytrace, "help", "ex"}, {"export"}},
      {{rytrace, "format", "--fo"}, {"--follow"}},
      {{rytrace, "format", "--s"}, {"--summary"}},
      {{rytrace, "export", "--c"}, {"--chrome", "--ctf", "--catalogue"}},
      {{rytrace, "update", "s", "--"}, {"--level", "--flags", "--help", "--version"}},
      {{rytrace, "list", "-"}, {"--json", "--help", "--version"}},
      {{rytrace, "run", "--level", ""}, {"1", "2", "3", "4", "5"}},
      {{rytrace, "format", "--time", "r"}, {"relative"}},
      {{rytrace, "start", "s", "--color", "a"}, {"auto", "always"}},
      // run: the command to run, then nothing of rytrace's once it is given.
      {{rytrace, "run", "-l", "5", "--", "bas"}, {"bash", "basename"}},
      {{rytrace, "run", "/bin/true", "--le"}, {}},
      {{rytrace, "run", "--time", "utc", "/bin/true", "--le"}, {}},
      {{rytrace, "run", "--le"}, {"--level"}},
      // Nothing for a value only the user knows, nor for a command that is not rytrace's.
      {{rytrace, "update", "s", "--flags", ""}, {}},
      {{rytrace, "frobnicate", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> offered = Complete(c.words);
    // compgen -c finds what PATH holds; the test looks only at what it must find, once each.
    if (c.words.back() == "bas") {
      for (const std::string& name : c.offered)
        EXPECT_EQ(std::count(offered.begin(), offered.end(), name), 1) << name;
      continue;
    }
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(RytraceCompletionTest, StopAndUpdateOfferTheRunningSessions) {
  PrivateRuntimeDir runtime;
  std::vector<std::string> env = {runtime.Environment()};
  EXPECT_EQ(Complete({RytracePath(), "stop", ""}, env), std::vector<std::string>{});
  ChildProcess first({RytracePath(), "start", "completion-one"}, env);
  ChildProcess second({RytracePath(), "start", "completion-two"}, env);
  ASSERT_FALSE(first.WaitForPrefix("rytrace: session 'completion-one' is running", true).empty());
  ASSERT_FALSE(second.WaitForPrefix("rytrace: session 'completion-two' is running", true).empty());
  std::vector<std::string> both = Complete({RytracePath(), "stop", ""}, env);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"completion-one", "completion-two"}));
  EXPECT_EQ(Complete({RytracePath(), "update", "completion-t"}, env),
            std::vector<std::string>{"completion-two"});
  // start takes a new name: the running ones are not offered.
  EXPECT_EQ(Complete({RytracePath(), "start", "completion-"}, env), std::vector<std::string>{});
  for (const char* name : {"completion-one", "completion-two"}) {
    ChildProcess stop({RytracePath(), "stop", name}, env);
    EXPECT_EQ(stop.Wait(), 0) << stop.Stderr();
  }
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
}

}  // namespace
