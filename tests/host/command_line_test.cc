#include "host/command_line.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/posix/command_line_posix.h"
#include "runtime/objects.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry {
namespace {

using test::Message;
using test::StatusMessage;
using test::StatusMessageOf;
using trace::Component;

class CommandLineSplitTest : public test::StringsTest {};

// Splits text with an array of the given capacity; returns the status, the count and the
// arguments stored, which it releases after checking that each is a terminated "StringUTF16".
struct Split {
  Status status;
  uint32_t count;
  std::vector<std::u16string> arguments;
};

Split SplitText(const std::u16string& text, uint32_t capacity) {
  std::vector<StringObject*> array(capacity, reinterpret_cast<StringObject*>(1));
  const StringSpan span{text.size() * 2, text.data()};
  Split s{};
  s.count = 0xDEAD;
  s.status = SplitCommandLine(&span, capacity ? array.data() : nullptr, capacity, &s.count);
  const bool split = s.status == StatusSuccess || s.status == StatusBufferTooSmall;
  for (uint32_t i = 0; i < capacity; ++i) {
    if (!split || i >= s.count) {
      if (split) {
        EXPECT_EQ(array[i], nullptr) << "entry " << i << " not cleared";
      }
      continue;
    }
    StringObject* arg = array[i];
    EXPECT_EQ(GetObjectType(arg), g_string_utf16_type);
    EXPECT_TRUE(test::PointsIntoItself(arg));
    EXPECT_EQ(static_cast<const char16_t*>(arg->text.chars)[arg->text.length / 2], 0);
    s.arguments.push_back(test::Units(arg));
    EXPECT_EQ(ReleaseObject(arg), 0);
  }
  return s;
}

// Q is a double quote and B a backslash, as in the table of the rules.
std::u16string Text(std::u16string t) {
  for (char16_t& c : t) {
    if (c == u'Q') c = u'"';
    if (c == u'B') c = u'\\';
  }
  return t;
}

TEST_F(CommandLineSplitTest, QuotingRules) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> arguments;
  };
  const Case cases[] = {
      {u"a b", {u"a", u"b"}},
      {u"Qa bQ c", {u"a b", u"c"}},
      {u"aQb cQd", {u"ab cd"}},
      {u"QQ", {u""}},
      {u"QaQQbQ", {u"ab"}},
      {u"aBBb", {u"aBBb"}},
      {u"aBBQb cQ", {u"aBb c"}},
      {u"aBQb", {u"aQb"}},
      {u"aB", {u"aB"}},
      // Unterminated quote: runs to the end of the text.
      {u"Qa b", {u"a b"}},
      // Blanks and tabs around arguments make no empty ones; only a pair of quotes does.
      {u"  a \t\t b\t ", {u"a", u"b"}},
      {u"a QQ b", {u"a", u"", u"b"}},
      {u"", {}},
      {u" \t \t", {}},
      // Runs of backslashes before a quote: halved; odd runs keep the quote.
      {u"BBBBQaQ", {u"BBa"}},
      {u"BBBQaBBBBBQ", {u"BQaBBQ"}},
      {u"Qa BQ bQ", {u"a Q b"}},
      {u"aBB", {u"aBB"}},
      {u"Qa\tbQ\tc", {u"a\tb", u"c"}},
      // The first token is split like every other.
      {u"QC:BProgram FilesBryhostQ --main rycon",
       {u"C:BProgram FilesBryhost", u"--main", u"rycon"}},
  };
  for (const Case& c : cases) {
    const std::u16string text = Text(c.text);
    std::vector<std::u16string> expected;
    for (const auto& a : c.arguments) expected.push_back(Text(a));
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const auto n = static_cast<uint32_t>(expected.size());
    const Split counted = SplitText(text, 0);
    EXPECT_EQ(counted.status, n == 0 ? StatusSuccess : StatusBufferTooSmall);
    EXPECT_EQ(counted.count, n);
    const Split filled = SplitText(text, n + 1);
    EXPECT_EQ(filled.status, StatusSuccess);
    EXPECT_EQ(filled.count, n);
    EXPECT_EQ(filled.arguments, expected);
  }
  EXPECT_EQ(Messages(), std::vector<Message>{});
}

// Surrogate pairs, unpaired surrogates and NUL characters inside the stored length are
// characters like any other; the length, not a terminator, ends the text.
TEST_F(CommandLineSplitTest, CopiesEveryCodeUnitWithinTheStoredLength) {
  const std::u16string text(u"\U0001F600x \0a\0 \xDC00\xD800 \"\0 \0\"", 15);
  const Split s = SplitText(text, 4);
  EXPECT_EQ(s.status, StatusSuccess);
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.arguments,
            (std::vector<std::u16string>{u"\U0001F600x", std::u16string(u"\0a\0", 3),
                                         u"\xDC00\xD800", std::u16string(u"\0 \0", 3)}));
  // A trailing odd byte is not a character.
  const std::u16string ab = u"ab";
  const StringSpan odd{3, ab.data()};
  StringObject* one[1] = {};
  uint32_t count = 0;
  ASSERT_EQ(SplitCommandLine(&odd, one, 1, &count), StatusSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(test::Units(one[0]), u"a");
  ReleaseObject(one[0]);
}

TEST_F(CommandLineSplitTest, MoreArgumentsThanCapacityFillWhatFitsAndCountAll) {
  const auto live = test::LiveStrings();
  const Split s = SplitText(u"one two three", 2);
  EXPECT_EQ(s.status, StatusBufferTooSmall);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.arguments, (std::vector<std::u16string>{u"one", u"two"}));
  // The third string was released by the split, the first two by SplitText.
  EXPECT_EQ(test::LiveStrings(), live);
}

TEST_F(CommandLineSplitTest, ArgumentsAreCreatedUnderTheirTag) {
  const AllocTag tag = kArgumentTag;
  const uint32_t before = test::TagSnapshot(tag).allocations;
  // "abcdefgh" outgrows the builder's first 10 bytes once.
  SplitText(u"a abcdefgh", 0);
  EXPECT_EQ(test::TagSnapshot(tag).allocations - before, 3u);
}

// A failed append or builder start: the argument in progress and every stored one are
// released, the count is 0, and the traces name the step.
TEST_F(CommandLineSplitTest, BuilderFailuresReleaseEverythingAndTraceTheStep) {
  struct Case {
    std::u16string text;
    uint32_t failing_allocation;  // counted from the start of the split
    uint16_t step;                // process component number
  };
  // "first" is the stored argument (one allocation); the second starts with its builder
  // (allocation 2), whose 10 bytes hold five characters; the sixth needs a growth
  // (allocation 3).
  const Case cases[] = {
      {u"first second", 2, 10},  {u"first abcdeBBQ", 3, 11}, {u"first abcdeBQ", 3, 12},
      {u"first abcdeBx", 3, 13}, {u"first abcdef", 3, 14},   {u"first abcdeB", 3, 15},
  };
  for (const Case& c : cases) {
    const std::u16string text = Text(c.text);
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    ClearMessages();
    const auto live = test::LiveStrings();
    StringObject* array[2] = {};
    uint32_t count = 99;
    const StringSpan span{text.size() * 2, text.data()};
    platform::fault::Arm(platform::fault::Service::HeapAlloc, c.failing_allocation,
                         platform::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(SplitCommandLine(&span, array, 2, &count), StatusOutOfMemory);
    platform::fault::DisarmAll();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(test::LiveStrings(), live);
    // The entries are not cleared: the first still names the (released) first argument.
    EXPECT_NE(array[0], nullptr);
    EXPECT_EQ(array[1], nullptr);
    const std::vector<Message> builder_messages =
        c.step == 10
            ? std::vector<Message>{StatusMessageOf<trace::StringCreateUtf16Failed>(
                                       StatusOutOfMemory),
                                   StatusMessageOf<trace::StringBuilderInitUtf16Failed>(
                                       StatusOutOfMemory)}
            : std::vector<Message>{
                  StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
                  StatusMessageOf<trace::StringBuilderGrowUtf16Failed>(StatusOutOfMemory),
                  StatusMessageOf<trace::StringAppendRepeatedUtf16GrowFailed>(StatusOutOfMemory)};
    EXPECT_EQ(Messages({Component::String}), builder_messages);
    EXPECT_EQ(Messages({Component::Process}),
              (std::vector<Message>{
                  StatusMessage(Component::Process, c.step, StatusOutOfMemory),
                  StatusMessageOf<trace::ProcessSplitCommandLineFailed>(StatusOutOfMemory)}));
  }
}

// The quoting of the platform and the split of the host are inverse: any argv, the empty one
// included, comes back, with bytes that are not UTF-8 decoded leniently.
std::u16string Lenient(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(length);
  return out;
}

std::vector<std::u16string> Decoded(const std::vector<std::string>& argv) {
  std::vector<std::u16string> out;
  for (const auto& a : argv) out.push_back(Lenient(a));
  return out;
}

TEST_F(CommandLineSplitTest, RandomArgvSurvivesQuotingAndSplitting) {
  std::mt19937 rng(0xa5917);
  const char alphabet[] = {'a',    ' ',    '\t',   '"',    '\\',   '\\',   '\\', 'z', '\xC3',
                           '\xA9', '\xFF', '\xF0', '\x9F', '\x98', '\x80', '\n', '-'};
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> argv(rng() % 7);
    for (auto& arg : argv) {
      const size_t length = rng() % 12;
      for (size_t k = 0; k < length; ++k) arg.push_back(alphabet[rng() % sizeof alphabet]);
    }
    const std::u16string line = platform::posix::BuildCommandLine(argv);
    const auto n = static_cast<uint32_t>(argv.size());
    const Split s = SplitText(line, n);
    ASSERT_EQ(s.status, StatusSuccess) << "round " << round;
    ASSERT_EQ(s.count, n) << "round " << round;
    ASSERT_EQ(s.arguments, Decoded(argv)) << "round " << round;
  }
}

// What the fixture process printed: its arguments as the host split them.
std::vector<std::u16string> ArgumentsOfChild(const std::vector<std::string>& argv) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  char* env[] = {nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, RY_SPLIT_COMMAND_LINE, &actions, nullptr, raw.data(), env), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char chunk[4096];
  ssize_t got;
  while ((got = read(fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  std::vector<std::u16string> arguments;
  unsigned count = 0;
  EXPECT_EQ(std::sscanf(output.c_str(), "count %u", &count), 1) << output;
  size_t at = output.find('\n');
  while (at != std::string::npos && at + 1 < output.size()) {
    const size_t end = output.find('\n', at + 1);
    const std::string line = output.substr(at + 1, end - at - 1);
    EXPECT_TRUE(line.size() >= 2 && line.front() == '[' && line.back() == ']') << line;
    std::u16string arg;
    const char* p = line.c_str() + 1;
    unsigned unit;
    int used;
    while (std::sscanf(p, "%x%n", &unit, &used) == 1) {
      arg.push_back(static_cast<char16_t>(unit));
      p += used;
    }
    arguments.push_back(arg);
    at = end;
  }
  EXPECT_EQ(arguments.size(), count);
  return arguments;
}

TEST_F(CommandLineSplitTest, ARealProcessGetsItsArgvBack) {
  const std::vector<std::vector<std::string>> cases = {
      {"prog name with spaces", "", "a\\\"b", "tail\\", "two\\\\", "\"", "\"\"quoted\"\""},
      {"ryhost", "--main", "rycon", "--version"},
      {"p", "\xFF", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 smile", "\xED\xA0\x80", "tab\there"},
      {"C:\\Program Files\\x\\", "\\\\server\\share\\", "  ", "\t"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv[0]);
    EXPECT_EQ(ArgumentsOfChild(argv), Decoded(argv));
  }
}

}  // namespace
}  // namespace ry
