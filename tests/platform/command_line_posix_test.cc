// The command line the platform builds from argv gives back exactly that argv through the host's
// splitting rules (written out here; the random round trip through the host's own split is in
// tests/host/).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/command_line_posix.h"
#include "platform/common/utf_codec.h"

namespace platform::posix {
namespace {

// The splitting rules the host applies, written out independently for the test.
std::vector<std::u16string> ReferenceSplit(const std::u16string& text) {
  std::vector<std::u16string> args;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string arg;
    // Counts backslashes not yet written out, because their meaning depends on the character that
    // follows them.
    size_t b = 0;
    bool quoted = false;
    for (; i < n; ++i) {
      char16_t c = text[i];
      if (c == u'\\') {
        ++b;
      } else if (c == u'"') {
        if (b == 0) {
          quoted = !quoted;
        } else {
          // Pairs before a quote become single backslashes, and an odd one left over makes the
          // quote literal. Three and a quote give one backslash and a quote character; two and a
          // quote give one backslash and switch quoting.
          arg.append(b / 2, u'\\');
          if (b % 2 == 1)
            arg.push_back(u'"');
          else
            quoted = !quoted;
          b = 0;
        }
      } else {
        // Before any other character backslashes stand for themselves. They are written before the
        // check for a blank, so an argument keeps those at its end.
        arg.append(b, u'\\');
        b = 0;
        if (!quoted && (c == u' ' || c == u'\t')) break;
        arg.push_back(c);
      }
    }
    // Adds backslashes that end the whole text; after a break at a blank the count is already 0.
    arg.append(b, u'\\');
    // Added even when empty, so that a quoted pair with nothing inside counts as an argument.
    args.push_back(arg);
    ++i;
  }
  return args;
}

// Converts in two passes, one for the size and one for the text. The last argument turns strict
// mode off, so ill-formed bytes become U+FFFD instead of stopping the conversion.
std::u16string Lenient(const std::string& s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  utf::Result size = utf::Utf8ToUtf16(bytes, s.size(), nullptr, 0, false);
  std::u16string out(size.units, u'\0');
  utf::Utf8ToUtf16(bytes, s.size(), out.data(), out.size(), false);
  return out;
}

std::vector<std::u16string> Expected(const std::vector<std::string>& argv) {
  std::vector<std::u16string> out;
  for (const auto& a : argv) out.push_back(Lenient(a));
  return out;
}

TEST(CommandLine, AwkwardArgumentsRoundTrip) {
  // The first two rows differ: no arguments at all, and one empty argument. The row with
  // ill-formed UTF-8 is compared after lenient conversion, since its bytes cannot survive in
  // UTF-16.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"a", "", "b"},
      {"plain"},
      {"with space", "with\ttab"},
      {"\"", "\"\"", "a\"b", "\"quoted\""},
      {"trailing\\", "two\\\\", "\\\\\\", "\\"},
      {"a\\\"b", "a\\\\\"b", "\\\"", "x\\\\ y"},
      {"C:\\Program Files\\x\\", "d\\e"},
      {"\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 smile"},
      {"bad\xFFutf8", "\xC0\x80", "\xED\xA0\x80", "\xE2\x82"},
      {"  ", "\t", " lead", "trail "},
      {"--version", "--main", "rycon"},
  };
  for (const auto& argv : cases) {
    std::u16string line = BuildCommandLine(argv);
    EXPECT_EQ(ReferenceSplit(line), Expected(argv));
  }
}

TEST(CommandLine, PlainArgumentsAreNotQuoted) {
  EXPECT_EQ(BuildCommandLine({"ryhost", "--main", "rycon"}), u"ryhost --main rycon");
  EXPECT_EQ(BuildCommandLine({"a b", ""}), u"\"a b\" \"\"");
  // The argument is a, backslash, quote, b. The backslash is doubled and one more escapes the
  // quote, which makes three before it.
  EXPECT_EQ(BuildCommandLine({"a\\\"b"}), u"\"a\\\\\\\"b\"");
  EXPECT_EQ(BuildCommandLine({}), u"");
}

// Runs the fixture with argv exactly as given and returns the command line it saw.
std::u16string CommandLineOfChild(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the array by this null pointer; for an empty argv it is the only
  // element.
  raw.push_back(nullptr);
  char* env[] = {nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, RY_PRINT_COMMAND_LINE, &actions, nullptr, raw.data(), env), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end before reading, or the loop below would never see the end
  // of the pipe.
  close(pipe_fds[1]);
  std::u16string line;
  FILE* in = fdopen(pipe_fds[0], "r");
  unsigned unit;
  while (fscanf(in, "%x", &unit) == 1) line.push_back(static_cast<char16_t>(unit));
  // Also closes the read end of the pipe, which the stream took over.
  fclose(in);
  int status = 0;
  // Waits only after the output is read to its end, since a child blocked on a full pipe would
  // never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return line;
}

TEST(CommandLine, ARealProcessSeesItsArgvQuoted) {
  const std::vector<std::string> argv = {"prog name", "", "a\\\"b", "tail\\", "\xFF", "\xC3\xA9"};
  std::u16string line = CommandLineOfChild(argv);
  // Compares the exact text first, then checks that it splits back into the arguments, with the
  // lone 0xFF byte as U+FFFD.
  EXPECT_EQ(line, BuildCommandLine(argv));
  EXPECT_EQ(ReferenceSplit(line), Expected(argv));
}

TEST(CommandLine, AnEmptyArgvGivesAnEmptyCommandLine) {
  EXPECT_EQ(CommandLineOfChild({}), u"");
}

}  // namespace
}  // namespace platform::posix
