// Equality, search and splitting: the cases of each operation, the traces of failed
// conversions, texts whose case folding changes their UTF-8 length, odd UTF-16 lengths, and
// splitting a span into itself.

#include <cstring>
#include <string>
#include <vector>

#include "strings/compare.h"
#include "strings/search.h"
#include "strings/split.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry::test {
namespace {

using trace::Component;

// The length stops at the first null character, so texts with an embedded null cannot be written
// this way.
StringSpan S8(const char* s) {
  return {std::strlen(s), s};
}
// The length is in bytes, two for each code unit, and the span borrows from the string.
StringSpan S16(const std::u16string& s) {
  return {s.size() * 2, s.data()};
}

// The bytes of UTF-16 text.
std::string Raw(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}
// ASCII (or any byte string) with each byte widened to a code unit, as bytes.
std::string Widened(const std::string& bytes) {
  std::u16string units;
  for (char c : bytes) units.push_back(static_cast<unsigned char>(c));
  return Raw(units);
}
StringSpan SpanOfBytes(const std::string& bytes) {
  return {bytes.size(), bytes.data()};
}

// The search and split operations of one encoding.
struct Kind {
  const char* name;
  uint64_t (*find)(const StringSpan*, const StringSpan*, uint32_t);
  uint64_t (*find_last)(const StringSpan*, const StringSpan*, uint32_t);
  Status (*split_first)(const StringSpan*, const StringSpan*, uint32_t, StringSpan*, StringSpan*);
  Status (*split_last)(const StringSpan*, const StringSpan*, uint32_t, StringSpan*, StringSpan*);
  // An ASCII text as the bytes of this encoding.
  std::string (*encode)(const std::string&);
};
const Kind kUtf8{"UTF-8",          FindStringUtf8,  FindLastStringUtf8,
                 SplitAtFirstUtf8, SplitAtLastUtf8, [](const std::string& s) { return s; }};
const Kind kUtf16{"UTF-16",          FindStringUtf16,  FindLastStringUtf16,
                  SplitAtFirstUtf16, SplitAtLastUtf16, Widened};
// Which kinds a case runs in: ASCII cases run in both, with the same offsets in bytes (UTF-8)
// and code units (UTF-16).
enum Kinds { kUtf8Only = 1, kUtf16Only = 2, kBoth = 3 };

// Runs check(kind, c, in) for each case c in each kind it runs in; in(s) gives a text of the case
// as the kind's bytes (rows of both kinds are ASCII and widened for UTF-16; the others stand as
// given).
template <typename Case, size_t N, typename Check>
void ForEachCase(const Case (&cases)[N], Check check) {
  for (const Kind* kind : {&kUtf8, &kUtf16}) {
    for (const Case& c : cases) {
      if ((c.kinds & (kind == &kUtf8 ? kUtf8Only : kUtf16Only)) == 0) continue;
      SCOPED_TRACE(std::string(kind->name) + " " + c.what);
      check(*kind, c, [&](const std::string& s) { return c.kinds == kBoth ? kind->encode(s) : s; });
    }
  }
}

// The low 16 bits, 0x0459, are 1113, the same error code that the sizing message below carries as
// a plain number.
constexpr int64_t kIllFormed = static_cast<int64_t>(0x8300080000000459ull);
const Message kSizingIllFormed =
    U32MessageOf<trace::EncodingUtf8ToUtf16SizingFailed>(1113);  // ERROR_NO_UNICODE_TRANSLATION

class SearchTest : public StringsTest {};

TEST_F(SearchTest, Equality) {
  struct Case {
    const char* what;
    const char* a;
    const char* b;
    uint32_t exact, ignoring_case;
  };
  // Ignoring case does not relax the length check: the KELVIN SIGN takes three bytes and k one, so
  // they are unequal here although a search finds one with the other. Against "kkk" the byte
  // lengths agree, but one code unit faces three. The accented pair has two bytes on both sides
  // and does match.
  const Case cases[] = {
      {"case pair", "ABC", "abc", 0, 1},
      {"identical", "abc", "abc", 1, 1},
      {"different lengths", "abc", "abcd", 0, 0},
      {"KELVIN SIGN against k: lengths differ", "\xE2\x84\xAA", "k", 0, 0},
      {"KELVIN SIGN against K plus two bytes of the same length", "\xE2\x84\xAA", "kkk", 0, 0},
      {"non-ASCII case pair", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0, 1},
      {"empty", "", "", 1, 1},
  };
  for (const Case& c : cases) {
    const StringSpan a = S8(c.a), b = S8(c.b);
    EXPECT_EQ(EqualStringsUtf8(&a, &b, 0), c.exact) << c.what;
    EXPECT_EQ(EqualStringsUtf8(&a, &b, 1), c.ignoring_case) << c.what;
  }
  // Each of these characters is one UTF-16 unit, so no length gets in the way and the folding
  // alone decides.
  const std::u16string a = u"\u212A\u03A3", b = u"k\u03C2";
  const StringSpan sa = S16(a), sb = S16(b);
  EXPECT_EQ(EqualStringsUtf16(&sa, &sb, 0), 0u);
  // The flag is 5 to show that a nonzero value other than 1 also means ignoring case.
  EXPECT_EQ(EqualStringsUtf16(&sa, &sb, 5), 1u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SearchTest, IllFormedUtf8IsUnequalAndAbsentAfterTheTrace) {
  // The bad and the good text are both two bytes long. With different lengths the comparison would
  // be settled before any conversion, and nothing would be traced.
  const StringSpan bad = S8("a\xFF"), good = S8("aa"), a = S8("a");
  EXPECT_EQ(EqualStringsUtf8(&bad, &good, 1), 0u);
  EXPECT_EQ(Messages({Component::Encoding}),
            (std::vector<Message>{kSizingIllFormed,
                                  StatusMessageOf<trace::EncodingEqualFirstConvertFailed>(kIllFormed)}));
  // Cleared so that the next check sees only the messages for the second operand.
  ClearMessages();
  EXPECT_EQ(EqualStringsUtf8(&good, &bad, 1), 0u);
  EXPECT_EQ(Messages({Component::Encoding}),
            (std::vector<Message>{kSizingIllFormed,
                                  StatusMessageOf<trace::EncodingEqualSecondConvertFailed>(kIllFormed)}));
  struct Case {
    const char* what;
    StringSpan text, pattern;
    bool last;
    Message message;
  };
  // One side is ill-formed in each case, and the message names both the side and the direction of
  // the search. The converter's own message comes first each time.
  const Case cases[] = {
      {"text", bad, a, false, StatusMessageOf<trace::EncodingFindTextConvertFailed>(kIllFormed)},
      {"pattern", good, bad, false,
       StatusMessageOf<trace::EncodingFindPatternConvertFailed>(kIllFormed)},
      {"text, backward", bad, a, true,
       StatusMessageOf<trace::EncodingFindLastTextConvertFailed>(kIllFormed)},
      {"pattern, backward", good, bad, true,
       StatusMessageOf<trace::EncodingFindLastPatternConvertFailed>(kIllFormed)},
  };
  for (const Case& c : cases) {
    ClearMessages();
    const uint64_t found = c.last ? FindLastStringUtf8(&c.text, &c.pattern, 1)
                                  : FindStringUtf8(&c.text, &c.pattern, 1);
    EXPECT_EQ(found, kNotFound) << c.what;
    EXPECT_EQ(Messages({Component::Encoding}),
              (std::vector<Message>{kSizingIllFormed, c.message}))
        << c.what;
  }
}

// One table for both encodings. UTF-8 positions are byte offsets, UTF-16 ones code unit
// indexes. UTF-16 rows give their text as the bytes of UTF-16 (Raw); rows in both kinds are
// ASCII, widened for UTF-16.
TEST_F(SearchTest, Search) {
  struct Case {
    Kinds kinds;
    const char* what;
    std::string text, pattern;
    uint32_t ignore_case;
    uint64_t first, last;
  };
  const Case cases[] = {
      {kBoth, "empty pattern", "abc", "", 0, 0, 3},
      {kBoth, "absent", "abc", "d", 0, kNotFound, kNotFound},
      {kBoth, "pattern longer than the text", "ab", "abc", 1, kNotFound, kNotFound},
      {kBoth, "exact repeats", "abcabc", "bc", 0, 1, 4},
      {kBoth, "exact is case-sensitive", "aBcabc", "BC", 0, kNotFound, kNotFound},
      {kUtf8Only, "exact matches inside a character", "\xC3\xA9", "\xA9", 0, 1, 1},
      {kUtf8Only, "ignoring case, byte offsets",
       "\xC3\xA9"
       "A",
       "a", 1, 2, 2},
      {kBoth, "ignoring case, ASCII", "xAbCaBc", "abc", 1, 1, 4},
      {kUtf8Only, "KELVIN SIGN is k",
       "a\xE2\x84\xAA"
       "b",
       "K", 1, 1, 1},
      {kUtf8Only, "k in a text with a KELVIN SIGN before it",
       "\xE2\x84\xAA"
       "bk",
       "k", 1, 0, 4},
      {kUtf8Only, "LONG S is s", "\xC5\xBF", "S", 1, 0, 0},
      {kUtf16Only, "empty pattern", Raw(u"abc"), Raw(u""), 0, 0, 3},
      {kBoth, "code units", "aXbX", "X", 0, 1, 3},
      {kBoth, "ignoring case", "aXbx", "x", 1, 1, 3},
      {kUtf16Only, "supplementary pair folds", Raw(u"\U00010400z\U00010428"), Raw(u"\U00010428"), 1,
       0, 3},
      {kBoth, "absent, ignoring case", "abc", "abd", 1, kNotFound, kNotFound},
  };
  ForEachCase(cases, [](const Kind& kind, const Case& c, auto in) {
    const std::string text = in(c.text), pattern = in(c.pattern);
    const StringSpan t = SpanOfBytes(text), p = SpanOfBytes(pattern);
    EXPECT_EQ(kind.find(&t, &p, c.ignore_case), c.first);
    EXPECT_EQ(kind.find_last(&t, &p, c.ignore_case), c.last);
  });
  EXPECT_TRUE(Messages().empty());
}

// Odd lengths are read as whole code units: nothing past the last whole unit is read (the
// buffers are exactly as long as their spans, so a read past them is caught by the address
// sanitizer).
TEST_F(SearchTest, OddUtf16LengthsAreRoundedDown) {
  std::vector<char> text(5), pattern(3);
  std::memcpy(text.data(), u"ab", 4);
  // The stray byte is the low half of another b. If the length were rounded up, the backward
  // search could report 2 instead of 1.
  text[4] = 'b';
  std::memcpy(pattern.data(), u"b", 2);
  pattern[2] = 0;
  const StringSpan t{5, text.data()}, p{3, pattern.data()};
  for (uint32_t ignore_case : {0u, 1u}) {
    EXPECT_EQ(FindStringUtf16(&t, &p, ignore_case), 1u);
    EXPECT_EQ(FindLastStringUtf16(&t, &p, ignore_case), 1u);
  }
  // One byte holds no whole unit. The backward search for an empty pattern then gives the text's
  // length in whole units: 5 bytes are 2 units.
  const StringSpan half{1, pattern.data()};
  EXPECT_EQ(FindLastStringUtf16(&t, &half, 0), 2u) << "a half unit is an empty pattern";
}

TEST_F(SearchTest, ComparisonsAboveTheLimitNeverMatch) {
  const char16_t unit = u'a';
  // The span claims 2^33 bytes, or 2^32 units, more than a 32-bit length can express, while only
  // one unit really exists. The limit must therefore be checked before anything is read.
  const StringSpan huge{uint64_t{1} << 33, &unit};
  EXPECT_EQ(EqualStringsUtf16(&huge, &huge, 1), 0u);
  EXPECT_EQ(FindStringUtf16(&huge, &huge, 1), kNotFound);
  const Message too_long = StatusMessageOf<trace::EncodingCompareTooLong>(StatusOverflow);
  // One message per call. Text and pattern are equally long, so the search has a single window and
  // makes a single comparison.
  EXPECT_EQ(Messages(), (std::vector<Message>{too_long, too_long}));
}

struct Parts {
  Status status;
  std::string head, tail;
};

// One table for both encodings, as for the search; heads and tails are compared as bytes.
TEST_F(SearchTest, Splitting) {
  enum Side { kFirst, kLast };
  struct Case {
    Kinds kinds;
    const char* what;
    Side side;
    std::string text, separator;
    uint32_t ignore_case;
    Parts expected;
  };
  const Case cases[] = {
      {kBoth, "first", kFirst, "key=value", "=", 0, {StatusSuccess, "key", "value"}},
      {kBoth, "last", kLast, "a.b.c", ".", 0, {StatusSuccess, "a.b", "c"}},
      {kBoth, "first of several", kFirst, "a.b.c", ".", 0, {StatusSuccess, "a", "b.c"}},
      {kBoth, "ignoring case", kFirst, "abXYcd", "xy", 1, {StatusSuccess, "ab", "cd"}},
      {kBoth, "empty separator", kFirst, "abc", "", 0, {StatusInvalidArgument, "", ""}},
      {kBoth, "absent", kLast, "abc", "x", 0, {StatusNotFound, "", ""}},
      // A match longer than the separator: the tail starts behind the match in the text.
      {kUtf8Only,
       "KELVIN SIGN matched by k",
       kFirst,
       "a\xE2\x84\xAA"
       "b",
       "k",
       1,
       {StatusSuccess, "a", "b"}},
      // A match shorter than the separator: it ends the text, and that is not beyond it.
      {kUtf8Only,
       "k matched by KELVIN SIGN",
       kLast,
       "xak",
       "\xE2\x84\xAA",
       1,
       {StatusSuccess, "xa", ""}},
      {kBoth, "first of two", kFirst, "Key=Value=X", "=", 0, {StatusSuccess, "Key", "Value=X"}},
      {kBoth, "last of two", kLast, "Key=Value=X", "=", 0, {StatusSuccess, "Key=Value", "X"}},
      // Lengths are in bytes: the UTF-16 head is 8 bytes.
      {kUtf16Only,
       "ignoring case, in bytes",
       kFirst,
       Raw(u"Key=Value=X"),
       Raw(u"VALUE"),
       1,
       {StatusSuccess, Raw(u"Key="), Raw(u"=X")}},
      {kBoth,
       "last, empty separator",
       kLast,
       "Key=Value=X",
       "",
       0,
       {StatusInvalidArgument, "", ""}},
      {kBoth, "last, exact, absent", kLast, "Key=Value=X", "VALUE", 0, {StatusNotFound, "", ""}},
  };
  ForEachCase(cases, [](const Kind& kind, const Case& c, auto in) {
    const std::string text = in(c.text), separator = in(c.separator);
    const StringSpan t = SpanOfBytes(text), sep = SpanOfBytes(separator);
    StringSpan head{7, "garbage"}, tail{7, "garbage"};
    const auto split = c.side == kFirst ? kind.split_first : kind.split_last;
    const Status status = split(&t, &sep, c.ignore_case, &head, &tail);
    EXPECT_EQ(status, c.expected.status);
    EXPECT_EQ(Bytes(&head), in(c.expected.head));
    EXPECT_EQ(Bytes(&tail), in(c.expected.tail));
    if (IsFailure(status)) {
      EXPECT_EQ(head.length, 0u);
      EXPECT_EQ(head.chars, nullptr);
      EXPECT_EQ(tail.chars, nullptr);
    }
  });
  EXPECT_TRUE(Messages({Component::String}).empty());
}

TEST_F(SearchTest, SeparatorAtTheEdgesAndOptionalParts) {
  const char* text = "=ab=";
  const StringSpan t = S8(text), sep = S8("=");
  StringSpan head, tail;
  ASSERT_EQ(SplitAtLastUtf8(&t, &sep, 0, &head, &tail), StatusSuccess);
  EXPECT_EQ(tail.length, 0u);
  // The empty tail points just past the last character and is not null, so its position in the
  // text is kept.
  EXPECT_EQ(tail.chars, text + 4);
  // A caller that needs only one part may pass null for the other.
  ASSERT_EQ(SplitAtFirstUtf8(&t, &sep, 0, &head, nullptr), StatusSuccess);
  EXPECT_EQ(head.length, 0u);
  EXPECT_EQ(head.chars, text);
  ASSERT_EQ(SplitAtFirstUtf8(&t, &sep, 0, nullptr, &tail), StatusSuccess);
  EXPECT_EQ(Bytes(&tail), "ab=");
}

// The usual tokenizer loop hands the rest in as the text and gets the new rest back in it.
TEST_F(SearchTest, SplittingTheRestIntoItself) {
  const StringSpan sep = S8(",");
  StringSpan rest = S8("one,two,,three");
  std::vector<std::string> tokens;
  StringSpan head;
  // The rest is both the text and the tail output, so the split must be done reading its text
  // before it writes the tail.
  while (SplitAtFirstUtf8(&rest, &sep, 0, &head, &rest) == StatusSuccess) {
    tokens.push_back(Bytes(&head));
  }
  // The rest goes from "two,,three" to ",three" to "three", and the two commas in a row give an
  // empty token. The last piece is not collected: the call that finds no comma fails and clears
  // its outputs, the rest among them. A caller that needs it must copy the rest before each call.
  EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", ""}));

  const std::u16string text = u"a;b;c", sep16 = u";";
  StringSpan rest16 = S16(text), head16;
  const StringSpan s16 = S16(sep16);
  std::vector<std::u16string> last_first;
  // Here the rest is the head output and the token is the tail, so the tokens come from the end:
  // "c", then "b". With "a" left there is no separator, and the loop ends without collecting it.
  while (SplitAtLastUtf16(&rest16, &s16, 0, &rest16, &head16) == StatusSuccess) {
    last_first.push_back(Units(&head16));
  }
  EXPECT_EQ(last_first, (std::vector<std::u16string>{u"c", u"b"}));
}

}  // namespace
}  // namespace ry::test
