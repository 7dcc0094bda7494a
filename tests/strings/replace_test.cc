// Replacement and sanitizing: the rule tables, the case-insensitive rules, odd UTF-16 texts,
// the size of the result, and every failure leaving nothing behind with its trace.

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/errors.h"
#include "runtime/objects.h"
#include "runtime/tag_stats.h"
#include "strings/replace.h"
#include "strings/sanitize.h"
#include "strings/string_object.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry::test {
namespace {

using platform::fault::Service;
using trace::Component;

constexpr AllocTag kTag = MakeAllocTag("TS46");

// The span borrows the characters, so the string must outlive it and stay unmodified.
StringSpan S8(const std::string& s) {
  return {s.size(), s.data()};
}
// Span lengths are in bytes for UTF-16 too: three units give a length of 6.
StringSpan S16(const std::u16string& s) {
  return {s.size() * 2, s.data()};
}

struct Rule8 {
  uint32_t ignore_case;
  std::string pattern, replacement;
};

std::vector<ReplacementRule> Table(const std::vector<Rule8>& rules) {
  std::vector<ReplacementRule> table;
  // The order of the rules is kept, because the first matching rule wins at each position.
  for (const Rule8& r : rules) table.push_back({r.ignore_case, 0, S8(r.pattern), S8(r.replacement)});
  return table;
}

// The table points into the rules: keep them alive while it is used.
// Control characters other than tab, line feed and carriage return become U+FFFD, as a log
// reader cleans its texts.
std::vector<Rule8> ControlCharacterRules() {
  std::vector<Rule8> rules;
  for (int c = 0; c < 0x20; ++c) {
    if (c == 0x09 || c == 0x0A || c == 0x0D) continue;
    // The loop includes c = 0. Building the pattern from a count and a character gives it length 1
    // even then, where a string literal would end at the null and leave an empty pattern, which
    // never matches.
    rules.push_back({0, std::string(1, static_cast<char>(c)), "\xEF\xBF\xBD"});
  }
  // DEL lies outside the range of the loop, so it gets its own rule.
  rules.push_back({0, "\x7F", "\xEF\xBF\xBD"});
  return rules;
}

// Takes just the number of a message type, for checks that compare the order of messages and not
// their statuses.
template <typename P>
constexpr uint16_t N() {
  return P::kNumber;
}
// Builds the complete expected message, status included, for a failure caused by an allocation
// that was made to fail.
template <typename P>
Message Last() {
  return StatusMessageOf<P>(StatusOutOfMemory);
}

class ReplaceTest : public StringsTest {
 public:
  // Runs the UTF-8 table operation; the text of the result, or the failure status.
  std::pair<Status, std::string> Replace8(const std::string& text, const std::vector<Rule8>& rules) {
    return Run(&ReplaceStringsUtf8, S8(text), Table(rules));
  }
  // The same table in UTF-16, each byte of texts, patterns and replacements widened to a code
  // unit; the result narrowed back the same way.
  std::pair<Status, std::string> Replace16(const std::string& text,
                                           const std::vector<Rule8>& rules) {
    std::vector<std::u16string> units;
    units.reserve(rules.size() * 2);
    std::vector<ReplacementRule> table;
    for (const Rule8& r : rules) {
      units.push_back(Widen(r.pattern));
      const StringSpan pattern = S16(units.back());
      units.push_back(Widen(r.replacement));
      table.push_back({r.ignore_case, 0, pattern, S16(units.back())});
    }
    const std::u16string wide = Widen(text);
    return Run(&ReplaceStringsUtf16, S16(wide), table);
  }
  using ReplaceStrings = Status (*)(void*, const StringSpan*, const ReplacementRule*, uint32_t,
                                    StringObject**, AllocTag);
  // Runs replace over text; a UTF-16 result is read back one byte per code unit.
  static std::pair<Status, std::string> Run(ReplaceStrings replace, const StringSpan& text,
                                            const std::vector<ReplacementRule>& table) {
    StringObject* out = reinterpret_cast<StringObject*>(&out);
    const Status status =
        replace(nullptr, &text, table.data(), static_cast<uint32_t>(table.size()), &out, kTag);
    if (IsFailure(status)) {
      EXPECT_EQ(out, nullptr);
      return {status, ""};
    }
    EXPECT_TRUE(PointsIntoItself(out));
    std::string s;
    if (replace == &ReplaceStringsUtf8) {
      s = Bytes(out);
    } else {
      for (char16_t u : Units(out)) s.push_back(static_cast<char>(u));
    }
    ReleaseObject(out);
    return {status, s};
  }
  static std::u16string Widen(const std::string& bytes) {
    std::u16string out;
    for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
    return out;
  }
};

TEST_F(ReplaceTest, RuleTables) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Rule8> rules;
    std::string expected;
  };
  const Case cases[] = {
      {"every occurrence", "aXbXc", {{0, "X", "--"}}, "a--b--c"},
      {"rule order decides", "abac", {{0, "ab", "1"}, {0, "a", "2"}}, "12c"},
      {"replacements are not rescanned", "aa", {{0, "a", "aa"}}, "aaaa"},
      {"an empty pattern never matches", "abc", {{0, "", "x"}}, "abc"},
      {"no rules", "abc", {}, "abc"},
      {"an empty text", "", {{0, "a", "b"}}, ""},
      {"exact rules are case-sensitive", "aAa", {{0, "A", "_"}}, "a_a"},
      {"ignoring case", "aAa", {{1, "A", "_"}}, "___"},
      {"a pattern longer than what is left", "ab", {{0, "abc", "x"}, {0, "b", "B"}}, "aB"},
      {"deletion", "a--b", {{0, "-", ""}}, "ab"},
      {"exact patterns match inside a character", "\xC3\xA9", {{0, "\xA9", "!"}}, "\xC3!"},
  };
  for (const Case& c : cases) {
    auto [status, text] = Replace8(c.text, c.rules);
    EXPECT_EQ(status, StatusSuccess) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
    // In UTF-16 every byte of the case is a code unit of its own.
    std::tie(status, text) = Replace16(c.text, c.rules);
    EXPECT_EQ(status, StatusSuccess) << c.what << " (UTF-16)";
    EXPECT_EQ(text, c.expected) << c.what << " (UTF-16)";
  }
}

// Ignoring case, a UTF-8 window that cuts a character does not convert: it is traced and does
// not match, and the operation goes on.
TEST_F(ReplaceTest, CaseInsensitiveUtf8WindowsThatCutACharacter) {
  auto [status, text] = Replace8("K\xE2\x84\xAA", {{1, "k", "_"}});
  EXPECT_EQ(status, StatusSuccess);
  EXPECT_EQ(text, "_\xE2\x84\xAA") << "a one-byte window never holds the three-byte KELVIN SIGN";
  const Message sizing = U32MessageOf<trace::EncodingUtf8ToUtf16SizingFailed>(
      platform::ERROR_NO_UNICODE_TRANSLATION);
  const Message unequal = StatusMessageOf<trace::EncodingEqualFirstConvertFailed>(
      StatusFromWin32Error(platform::ERROR_NO_UNICODE_TRANSLATION));
  // K matches the one-byte pattern without a trace. The three bytes of the KELVIN SIGN are then
  // tried one at a time, and each leaves the converter's message followed by that of the
  // comparison, which makes six.
  EXPECT_EQ(Messages(), (std::vector<Message>{sizing, unequal, sizing, unequal, sizing, unequal}));
  ClearMessages();
  // The window at x also ends inside the KELVIN SIGN and fails to convert. The one at offset 2
  // holds it whole and becomes "k", and at y only one byte is left, too short for the pattern.
  std::tie(status, text) = Replace8("xK\xE2\x84\xAAy", {{1, "\xE2\x84\xAA", "k"}});
  EXPECT_EQ(text, "xKky") << "windows are three bytes: the one at K cuts the KELVIN SIGN";
}

TEST_F(ReplaceTest, Utf16Tables) {
  const std::u16string text = u"aXb\u212Ac", x = u"x", k = u"k", dash = u"--";
  // The exact rule for x passes over the capital X. The rule for k ignores case and matches the
  // KELVIN SIGN, since in UTF-16 both are one unit and fit the same window, unlike in UTF-8.
  const std::vector<ReplacementRule> table = {{0, 0, S16(x), S16(dash)}, {1, 0, S16(k), S16(x)}};
  const StringSpan t = S16(text);
  StringObject* out = nullptr;
  ASSERT_EQ(ReplaceStringsUtf16(nullptr, &t, table.data(), 2, &out, kTag), StatusSuccess);
  EXPECT_EQ(Units(out), u"aXbxc");
  ReleaseObject(out);
  const std::u16string upper_x = u"X";
  const StringSpan pattern = S16(upper_x), replacement = S16(dash);
  // The same text through the form that takes a single rule: the exact X is replaced now, and the
  // KELVIN SIGN stays because no rule names it.
  ASSERT_EQ(ReplaceStringUtf16(nullptr, &t, 0, &pattern, &replacement, &out, kTag),
            StatusSuccess);
  EXPECT_EQ(Units(out), u"a--b\u212Ac");
  ReleaseObject(out);
  const std::string text8 = "aXbx", x8 = "x", dash8 = "-";
  const StringSpan t8 = S8(text8), p8 = S8(x8), r8 = S8(dash8);
  // With the flag set, both X and x are replaced.
  ASSERT_EQ(ReplaceStringUtf8(nullptr, &t8, 1, &p8, &r8, &out, kTag), StatusSuccess);
  EXPECT_EQ(Bytes(out), "a-b-");
  ReleaseObject(out);
}

TEST_F(ReplaceTest, OddUtf16Texts) {
  const std::u16string buffer = u"abcdef";
  // Both lengths are odd but fail at different points. The text of 5 bytes gets past the start of
  // the builder and is refused for its odd byte with StatusOverflow. The text of 11 bytes already
  // fails when the builder's string is created, with StatusInvalidArgument.
  const StringSpan five{5, buffer.data()}, eleven{11, buffer.data()};
  const std::u16string a = u"a", b = u"b";
  const ReplacementRule rule{0, 0, S16(a), S16(b)};
  // Taken before the calls, so that the comparison at the end shows that neither failure left a
  // string behind.
  const auto live = LiveStrings();
  StringObject* out = nullptr;
  EXPECT_EQ(ReplaceStringsUtf16(nullptr, &five, &rule, 1, &out, kTag), StatusOverflow);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Messages(), (std::vector<Message>{StatusMessageOf<trace::StringReplaceUtf16OddByte>(StatusOverflow)}));
  ClearMessages();
  EXPECT_EQ(ReplaceStringsUtf16(nullptr, &eleven, &rule, 1, &out, kTag), StatusInvalidArgument);
  EXPECT_EQ(out, nullptr);
  // The messages run from the innermost step outward: creating the string, starting the builder,
  // then the replacement itself.
  EXPECT_EQ(Messages(),
            (std::vector<Message>{
                BareMessageOf<trace::StringCreateUtf16OddLength>(),
                StatusMessageOf<trace::StringBuilderInitUtf16Failed>(StatusInvalidArgument),
                StatusMessageOf<trace::StringReplaceUtf16InitFailed>(StatusInvalidArgument)}));
  EXPECT_EQ(LiveStrings(), live);
}

int64_t BytesInUse(AllocTag tag) {
  for (const TagStatsEntry& e : TagStats) {
    if (e.tag == tag) return e.bytes_in_use;
  }
  // A tag without an entry counts as nothing in use, so the function can be called before the
  // first allocation under that tag.
  return 0;
}

// A pass that does not lengthen the text keeps the builder at the text's own size.
TEST_F(ReplaceTest, ResultWithoutMatchesIsAsLargeAsTheText) {
  // A tag of its own keeps strings made by the other tests under kTag out of the measurement.
  constexpr AllocTag kSizeTag = MakeAllocTag("TS47");
  const std::string text(100, 'a');
  const StringSpan t = S8(text);
  // The pattern does not occur in the text, so the result is a plain copy. At 100 bytes the text
  // is also well above the smallest builder buffer, so its own length decides the size.
  const std::string b = "b", c = "c";
  const StringSpan pattern = S8(b), replacement = S8(c);
  const int64_t before = BytesInUse(kSizeTag);
  StringObject* plain = nullptr;
  ASSERT_EQ(CreateStringUtf8(&t, &plain, kSizeTag), StatusSuccess);
  const int64_t plain_size = BytesInUse(kSizeTag) - before;
  // Released before the second measurement, so that the later difference covers only the result of
  // the replacement.
  ReleaseObject(plain);
  StringObject* out = nullptr;
  ASSERT_EQ(ReplaceStringUtf8(nullptr, &t, 0, &pattern, &replacement, &out, kSizeTag),
            StatusSuccess);
  EXPECT_EQ(out->text.length, 100u);
  // A string created directly from the same text is the yardstick. A buffer that had grown, or had
  // started larger, would show up as a difference here.
  EXPECT_EQ(BytesInUse(kSizeTag) - before, plain_size) << "capacity 100, never grown";
  ReleaseObject(out);
}

// The string component's points of a failed replacement, per encoding.
struct ReplacePoints {
  const char* name;
  std::pair<Status, std::string> (ReplaceTest::*replace)(const std::string&,
                                                         const std::vector<Rule8>&);
  uint16_t create_failed, init_failed, grow_failed, append_grow_failed;
  uint16_t replace_init_failed, run_failed, replacement_failed, final_run_failed;
};

TEST_F(ReplaceTest, FailuresLeaveNothingAndAreTraced) {
  const ReplacePoints encodings[] = {
      {"UTF-8", &ReplaceTest::Replace8, N<trace::StringCreateUtf8Failed>(),
       N<trace::StringBuilderInitUtf8Failed>(), N<trace::StringBuilderGrowUtf8Failed>(),
       N<trace::StringAppendUtf8GrowFailed>(), N<trace::StringReplaceUtf8InitFailed>(),
       N<trace::StringReplaceUtf8RunFailed>(), N<trace::StringReplaceUtf8ReplacementFailed>(),
       N<trace::StringReplaceUtf8FinalRunFailed>()},
      {"UTF-16", &ReplaceTest::Replace16, N<trace::StringCreateUtf16Failed>(),
       N<trace::StringBuilderInitUtf16Failed>(), N<trace::StringBuilderGrowUtf16Failed>(),
       N<trace::StringAppendUtf16GrowFailed>(), N<trace::StringReplaceUtf16InitFailed>(),
       N<trace::StringReplaceUtf16RunFailed>(), N<trace::StringReplaceUtf16ReplacementFailed>(),
       N<trace::StringReplaceUtf16FinalRunFailed>()},
  };
  for (const ReplacePoints& e : encodings) {
    struct Case {
      const char* what;
      uint32_t nth;  // the heap allocation that fails
      std::string text;
      Rule8 rule;
      std::vector<uint16_t> numbers;  // string component, in order
    };
    // The creation of a larger buffer fails inside the append, which the operation then traces.
    auto kGrowthFailed = [&e](uint16_t last) {
      return std::vector<uint16_t>{e.create_failed, e.grow_failed, e.append_grow_failed, last};
    };
    // Builder buffers start at max(length, 10) bytes; longer replacements make it grow.
    const Case cases[] = {
        {"starting the builder",
         1,
         "abc",
         {0, "b", "x"},
         {e.create_failed, e.init_failed, e.replace_init_failed}},
        {"the run before a match",
         2,
         "b" + std::string(10, 'a') + "b",
         {0, "b", std::string(11, 'x')},
         kGrowthFailed(e.run_failed)},
        {"a replacement",
         2,
         "b",
         {0, "b", std::string(20, 'x')},
         kGrowthFailed(e.replacement_failed)},
        {"the final run",
         2,
         "b" + std::string(20, 'a'),
         {0, "b", std::string(10, 'x')},
         kGrowthFailed(e.final_run_failed)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(e.name) + " " + c.what);
      ClearMessages();
      const auto live = LiveStrings();
      platform::fault::Arm(Service::HeapAlloc, c.nth, platform::ERROR_NOT_ENOUGH_MEMORY);
      auto [status, text] = (this->*e.replace)(c.text, {c.rule});
      platform::fault::DisarmAll();
      std::vector<uint16_t> numbers;
      for (const Message& m : Messages({Component::String})) numbers.push_back(m.number);
      EXPECT_EQ(status, StatusOutOfMemory);
      EXPECT_EQ(numbers, c.numbers);
      EXPECT_EQ(LiveStrings(), live);
    }
  }
}

TEST_F(ReplaceTest, SanitizeUtf8) {
  struct Case {
    const char* what;
    std::string text;
    bool rules;
    std::string expected;
  };
  // The literals are split after \xFF because the b that follows is a hex digit and would be read
  // as part of the escape. A truncated sequence of two bytes gives one U+FFFD, not two. With
  // rules, \x1B is replaced first and the lone \xC3 is repaired afterwards, which gives two
  // U+FFFD.
  const Case cases[] = {
      {"ill-formed byte", "a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"well-formed is unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80", false,
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"truncated sequence", "a\xE2\x84", false, "a\xEF\xBF\xBD"},
      {"control characters", "\x01\x09\x0A\x0D\x7F", true, "\xEF\xBF\xBD\x09\x0A\x0D\xEF\xBF\xBD"},
      {"rules, then ill-formed bytes", "\x1B\xC3", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", true, ""},
  };
  const std::vector<Rule8> rules = ControlCharacterRules();
  const auto table = Table(rules);
  for (const Case& c : cases) {
    const StringSpan t = S8(c.text);
    StringObject* out = nullptr;
    // The count stays that of the full table even when the table is null, so this also shows that
    // a null table means no rules whatever the count says.
    ASSERT_EQ(SanitizeStringUtf8(nullptr, &t, c.rules ? table.data() : nullptr,
                                 static_cast<uint32_t>(table.size()), &out, kTag),
              StatusSuccess)
        << c.what;
    EXPECT_EQ(Bytes(out), c.expected) << c.what;
    ReleaseObject(out);
  }
  // Repairing ill-formed bytes is not a failure and leaves no trace, unlike the comparisons
  // ignoring case above.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ReplaceTest, SanitizeUtf16) {
  // The text holds an unpaired high surrogate, a complete pair and an unpaired low surrogate. Each
  // unpaired one becomes one U+FFFD, and the pair must come through unchanged. The literal is
  // split so that b is not read as part of the escape.
  const std::u16string text = u"a\xD800" u"b\U0001F600\xDC00";
  const StringSpan t = S16(text);
  StringObject* out = nullptr;
  ASSERT_EQ(SanitizeStringUtf16(nullptr, &t, nullptr, 0, &out, kTag), StatusSuccess);
  EXPECT_EQ(Units(out), u"a\uFFFDb\U0001F600\uFFFD");
  ReleaseObject(out);

  // An odd last byte is dropped, with rules as without.
  const std::u16string ab = u"ab";
  // Three of the four bytes: the whole of a and the first half of b.
  const StringSpan odd{3, ab.data()};
  const std::u16string a = u"a", x = u"x";
  const ReplacementRule rule{0, 0, S16(a), S16(x)};
  ASSERT_EQ(SanitizeStringUtf16(nullptr, &odd, nullptr, 0, &out, kTag), StatusSuccess);
  EXPECT_EQ(Units(out), u"a");
  ReleaseObject(out);
  // ReplaceStringsUtf16 on its own refuses an odd text with StatusOverflow, but here the odd byte
  // must not keep the rule from turning a into x.
  ASSERT_EQ(SanitizeStringUtf16(nullptr, &odd, &rule, 1, &out, kTag), StatusSuccess);
  EXPECT_EQ(Units(out), u"x");
  ReleaseObject(out);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ReplaceTest, SanitizeFailuresLeaveNothingAndAreTraced) {
  using Sanitize = Status (*)(void*, const StringSpan*, const ReplacementRule*, uint32_t,
                              StringObject**, AllocTag);
  const std::string bad8 = "a\xFF", good8 = "ab";
  const std::u16string bad16 = u"a\xD800", good16 = u"ab";
  const std::vector<Rule8> z_to_y = {{0, "z", "y"}};
  // The rule matches nothing in "ab", yet the pass with rules still allocates, so failing the
  // first allocation is enough to reach its failure path.
  const std::vector<ReplacementRule> rules8 = Table(z_to_y);
  const std::u16string z = u"z", y = u"y";
  const std::vector<ReplacementRule> rules16 = {{0, 0, S16(z), S16(y)}};
  struct Case {
    const char* what;
    Sanitize sanitize;
    StringSpan text;
    const ReplacementRule* rules;
    uint32_t nth;
    Message last;  // the string component's last message
  };
  // An ill-formed text needs two allocations, the converted text and then the conversion back, and
  // nth picks between them. A well-formed text already reports the step back at its first
  // allocation, which shows that it is copied without an intermediate string.
  const Case cases[] = {
      {"UTF-8 rules", SanitizeStringUtf8, S8(good8), rules8.data(), 1, Last<trace::StringSanitizeUtf8ReplaceFailed>()},
      {"UTF-8 to UTF-16", SanitizeStringUtf8, S8(bad8), nullptr, 1, Last<trace::StringSanitizeUtf8ToUtf16Failed>()},
      {"UTF-8 back", SanitizeStringUtf8, S8(bad8), nullptr, 2, Last<trace::StringSanitizeUtf8BackFailed>()},
      {"UTF-8 copy of well-formed text", SanitizeStringUtf8, S8(good8), nullptr, 1,
       Last<trace::StringSanitizeUtf8BackFailed>()},
      {"UTF-16 rules", SanitizeStringUtf16, S16(good16), rules16.data(), 1,
       Last<trace::StringSanitizeUtf16ReplaceFailed>()},
      {"UTF-16 to UTF-8", SanitizeStringUtf16, S16(bad16), nullptr, 1, Last<trace::StringSanitizeUtf16ToUtf8Failed>()},
      {"UTF-16 back", SanitizeStringUtf16, S16(bad16), nullptr, 2, Last<trace::StringSanitizeUtf16BackFailed>()},
      {"UTF-16 copy of well-formed text", SanitizeStringUtf16, S16(good16), nullptr, 1,
       Last<trace::StringSanitizeUtf16BackFailed>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    const auto live = LiveStrings();
    platform::fault::Arm(Service::HeapAlloc, c.nth, platform::ERROR_NOT_ENOUGH_MEMORY);
    // As in Replace8, the start value is not null, so the null check proves that the pointer was
    // cleared.
    StringObject* out = reinterpret_cast<StringObject*>(&out);
    EXPECT_EQ(c.sanitize(nullptr, &c.text, c.rules, 1, &out, kTag), StatusOutOfMemory);
    platform::fault::DisarmAll();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(LiveStrings(), live);
    const auto messages = Messages({Component::String});
    // Stops here when nothing was traced, since back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    // Only the outermost message is compared. The ones before it come from the inner steps and
    // differ from case to case.
    EXPECT_EQ(messages.back(), c.last);
  }
}

}  // namespace
}  // namespace ry::test
