// The fast paths of comparison, search, replacement and sanitizing against the plain reference
// paths on random texts built from case pairs, characters whose folding changes their UTF-8
// length, supplementary pairs, unpaired surrogates and ill-formed bytes: the same results and
// the same trace messages. Also the facts about the case data that the fast paths rely on.

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <random>

#include "runtime/objects.h"
#include "strings/case_units.h"
#include "strings/compare.h"
#include "strings/replace.h"
#include "strings/sanitize.h"
#include "strings/search.h"
#include "tests/strings/reference_paths.h"
#include "tests/strings/strings_test_support.h"

namespace ry::test {
namespace {

// Builds random texts by joining pieces from two small tables, then hands each text to a reference
// function and to the library and compares the two outcomes. The fixture owns the generator and
// the drawing helpers; spans only point into strings that the test body keeps alive. Where
// messages are compared, the reference runs first and fills its own list, the recorded messages
// are cleared, and the library call follows, so that only its messages are read back. One test
// draws nothing and instead walks every code point through ICU's folding.
constexpr AllocTag kTag = MakeAllocTag("TS42");

// Pieces texts are made of; the UTF-16 set adds unpaired surrogates, the UTF-8 set ill-formed
// bytes.
const std::u16string kPieces16[] = {
    u"a", u"A", u"k", u"K", u"s", u"S", u"x", u"\u212A", u"\u017F", u"\u00DF", u"\u1E9E",
    u"\u03C3", u"\u03A3", u"\u03C2", u"\u65E5", u"\U00010400", u"\U00010428", u"\xD801",
    u"\xDC00", u"\xDC28", u"\u00E9", u"\u00C9",
};
// The three ill-formed pieces must stay last, because Random8 drops them by position. Joined
// pieces can also become well-formed: "\xC3" followed by "\x80" encodes U+00C0.
const std::string kPieces8[] = {
    "a", "A", "k", "K", "s", "S", "x", "\xE2\x84\xAA", "\xC5\xBF", "\xC3\x9F", "\xE1\xBA\x9E",
    "\xCF\x83", "\xCE\xA3", "\xCF\x82", "\xE6\x97\xA5", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8",
    "\xC3\xA9", "\xC3\x89", "\xFF", "\xC3", "\x80",
};

class FastPathTest : public StringsTest {
 protected:
  std::u16string Random16(size_t max_pieces) {
    std::u16string s;
    const size_t n = std::uniform_int_distribution<size_t>(0, max_pieces)(rng_);
    // Neighbouring surrogate pieces can join: \xD801 followed by \xDC28 is the pair for U+10428,
    // so a cased character also arises from two separate draws.
    for (size_t i = 0; i < n; ++i) s += kPieces16[Pick(std::size(kPieces16))];
    return s;
  }
  // well_formed leaves out the last three (ill-formed) pieces.
  std::string Random8(size_t max_pieces, bool well_formed = false) {
    std::string s;
    const size_t n = std::uniform_int_distribution<size_t>(0, max_pieces)(rng_);
    // With well_formed set, 22 pieces become 19 and Pick returns indices 0 to 18.
    const size_t pieces = std::size(kPieces8) - (well_formed ? 3 : 0);
    for (size_t i = 0; i < n; ++i) s += kPieces8[Pick(pieces)];
    return s;
  }
  // n must be at least 1: for 0 the upper bound n - 1 wraps to the largest size_t. Callers that
  // index into a text therefore check that it isn't empty first.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool Coin() { return Pick(2) == 1; }

  // The encoding messages of the call just made, then cleared.
  std::vector<Message> TakeEncodingMessages() {
    auto m = Messages({trace::Component::Encoding});
    ClearMessages();
    return m;
  }

  // The seed is fixed and gtest constructs a new fixture for each test, so every test starts from
  // the same generator state and a reported round can be reached again by rerunning it.
  std::mt19937_64 rng_{20261220};
};

StringSpan Span8(const std::string& s) {
  return {s.size(), s.data()};
}
// Span lengths are in bytes, so three code units give 6.
StringSpan Span16(const std::u16string& s) {
  return {s.size() * 2, s.data()};
}

TEST_F(FastPathTest, CaseDataFactsHoldForEveryCodePoint) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    // Equal length in UTF-16 lets texts be compared unit by unit. U+212A folds to k, one unit
    // each, although in UTF-8 that is three bytes against one.
    ASSERT_EQ(U16_LENGTH(c), U16_LENGTH(f)) << std::hex << c << " changes its UTF-16 length";
    if (c < 0x80) {
      ASSERT_EQ(static_cast<uint32_t>(f), AsciiFold(static_cast<uint32_t>(c))) << c;
    }
    if (c <= 0xFFFF && IsCaselessUnit(static_cast<uint32_t>(c))) {
      ASSERT_EQ(f, c) << std::hex << c << " has case";
    }
    // The reverse direction: nothing else may fold to a caseless unit, or comparing that unit
    // exactly would miss a match. Since U+212A folds to k, k must not count as caseless.
    if (f <= 0xFFFF && IsCaselessUnit(static_cast<uint32_t>(f))) {
      ASSERT_EQ(f, c) << std::hex << c << " folds into a caseless range";
    }
  }
}

TEST_F(FastPathTest, EqualityMatchesTheReference) {
  // Pieces by their case class: texts drawn from the same classes are equal ignoring case.
  const std::vector<std::vector<std::u16string>> classes16 = {
      {u"a", u"A"}, {u"k", u"K", u"\u212A"}, {u"s", u"S", u"\u017F"}, {u"\u00DF", u"\u1E9E"},
      {u"\u03C3", u"\u03A3", u"\u03C2"}, {u"\u65E5"}, {u"\U00010400", u"\U00010428"},
      {u"\xD801"}, {u"\xDC00"}, {u"\xDC28"}, {u"\u00E9", u"\u00C9"}, {u"x"}};
  const std::vector<std::vector<std::string>> classes8 = {
      {"a", "A"}, {"k", "K", "\xE2\x84\xAA"}, {"s", "S", "\xC5\xBF"}, {"\xC3\x9F", "\xE1\xBA\x9E"},
      {"\xCF\x83", "\xCE\xA3", "\xCF\x82"}, {"\xE6\x97\xA5"}, {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {"\xC3\xA9", "\xC3\x89"}, {"\xFF"}, {"\xC3"}, {"x"}};
  // Appends the same number of pieces, 0 to 6, to both texts, which must start empty. The
  // swapped-in class may be the same one again, so the expected result comes from the reference
  // and not from how the pieces were drawn.
  auto draw = [&](const auto& classes, auto* a, auto* b) {
    const size_t n = Pick(7);
    for (size_t i = 0; i < n; ++i) {
      const auto& members = classes[Pick(classes.size())];
      *a += members[Pick(members.size())];
      // Now and then a piece of another class, so that near misses come up too.
      const auto& other = Pick(8) == 0 ? classes[Pick(classes.size())] : members;
      *b += other[Pick(other.size())];
    }
  };
  for (int round = 0; round < 4000; ++round) {
    std::u16string a, b;
    draw(classes16, &a, &b);
    const StringSpan sa = Span16(a), sb = Span16(b);
    // The reference takes one length for both texts, so the size check has to come first to keep
    // it from reading past the shorter one.
    const bool expected = a.size() == b.size() &&
                          reference::EqualIgnoringCase(a.data(), b.data(), a.size());
    ASSERT_EQ(EqualStringsUtf16(&sa, &sb, 1), expected ? 1u : 0u) << "round " << round;

    std::string a8, b8;
    draw(classes8, &a8, &b8);
    std::vector<Message> traces;
    // No size check here: "k" and "\xE2\x84\xAA" are equal ignoring case but have 1 and 3 bytes.
    const bool expected8 = reference::Equal8(a8, b8, true, &traces);
    ClearMessages();
    const StringSpan s8a = Span8(a8), s8b = Span8(b8);
    ASSERT_EQ(EqualStringsUtf8(&s8a, &s8b, 1), expected8 ? 1u : 0u) << "round " << round;
    ASSERT_EQ(TakeEncodingMessages(), traces) << "round " << round;
  }
}

TEST_F(FastPathTest, SearchMatchesTheReference) {
  for (int round = 0; round < 3000; ++round) {
    const bool ignore_case = Coin();
    const std::u16string t = Random16(12);
    std::u16string p = Random16(3);
    // About half the rounds with a non-empty text cut the pattern out of it, so that matches are
    // common. substr stops at the end of the text, and the cut may split a surrogate pair.
    if (Coin() && !t.empty()) {
      const size_t at = Pick(t.size());
      p = t.substr(at, 1 + Pick(3));
    }
    // The spans are taken only once p is final, since assigning to p may move its characters.
    const StringSpan st = Span16(t), sp = Span16(p);
    ASSERT_EQ(FindStringUtf16(&st, &sp, ignore_case), reference::Find16(t, p, ignore_case, false))
        << "round " << round;
    ASSERT_EQ(FindLastStringUtf16(&st, &sp, ignore_case),
              reference::Find16(t, p, ignore_case, true))
        << "round " << round;

    // One round in three may put ill-formed pieces in the text and one in five in the pattern, so
    // both can happen together only every fifteenth round.
    const std::string t8 = Random8(10, round % 3 != 0);
    std::string p8 = Random8(2, round % 5 != 0);
    // Offsets count bytes, so even a well-formed text can yield an ill-formed pattern: two bytes
    // from offset 1 of "\xE6\x97\xA5" are "\x97\xA5".
    if (Coin() && !t8.empty()) p8 = t8.substr(Pick(t8.size()), 1 + Pick(4));
    const StringSpan s8t = Span8(t8), s8p = Span8(p8);
    for (bool last : {false, true}) {
      std::vector<Message> traces;
      const uint64_t expected = reference::Find8(t8, p8, ignore_case, last, &traces);
      ClearMessages();
      const uint64_t found = last ? FindLastStringUtf8(&s8t, &s8p, ignore_case)
                                  : FindStringUtf8(&s8t, &s8p, ignore_case);
      ASSERT_EQ(found, expected) << "round " << round << (last ? " last" : " first");
      ASSERT_EQ(TakeEncodingMessages(), traces) << "round " << round;
    }
  }
}

TEST_F(FastPathTest, ReplacementMatchesTheReference) {
  for (int round = 0; round < 1500; ++round) {
    std::vector<reference::Rule16> rules16;
    std::vector<reference::Rule8> rules8;
    // 0 to 3 rules, so an empty table is covered too. Patterns and replacements may also be empty.
    const size_t count = Pick(4);
    for (size_t r = 0; r < count; ++r) {
      rules16.push_back({Coin(), Random16(2), Random16(2)});
      rules8.push_back({Coin(), Random8(2, Coin()), Random8(2)});
    }
    // The tables are filled only after the rule vectors are complete. Their spans point into the
    // rules' strings, and a later push_back could reallocate the vector and move the characters of
    // short strings.
    std::vector<ReplacementRule> table16, table8;
    for (const auto& r : rules16) {
      table16.push_back({r.ignore_case ? 1u : 0u, 0, Span16(r.pattern), Span16(r.replacement)});
    }
    for (const auto& r : rules8) {
      // 7 instead of 1 checks that any bit pattern like this, not just 1, turns on ignoring case.
      table8.push_back({r.ignore_case ? 7u : 0u, 0, Span8(r.pattern), Span8(r.replacement)});
    }
    const std::u16string t = Random16(12);
    const StringSpan st = Span16(t);
    StringObject* out = nullptr;
    ASSERT_EQ(ReplaceStringsUtf16(nullptr, &st, table16.data(), static_cast<uint32_t>(count),
                                  &out, kTag),
              StatusSuccess);
    ASSERT_EQ(Units(out), reference::Replace16(t, rules16)) << "round " << round;
    // out is reused for the 8-bit call below, so this object is released before the pointer is
    // overwritten.
    ReleaseObject(out);

    const std::string t8 = Random8(12);
    std::vector<Message> traces;
    const std::string expected = reference::Replace8(t8, rules8, &traces);
    ClearMessages();
    const StringSpan s8 = Span8(t8);
    ASSERT_EQ(ReplaceStringsUtf8(nullptr, &s8, table8.data(), static_cast<uint32_t>(count), &out,
                                 kTag),
              StatusSuccess);
    ASSERT_EQ(Bytes(out), expected) << "round " << round;
    ASSERT_EQ(TakeEncodingMessages(), traces) << "round " << round;
    ReleaseObject(out);
  }
}

TEST_F(FastPathTest, SanitizingMatchesTheLenientRoundTrip) {
  for (int round = 0; round < 2000; ++round) {
    const std::string t8 = Random8(10);
    const StringSpan s8 = Span8(t8);
    StringObject* out = nullptr;
    // Only the resulting text is compared in this test; messages are not looked at. Random8 draws
    // from all pieces here, ill-formed ones included.
    ASSERT_EQ(SanitizeStringUtf8(nullptr, &s8, nullptr, 0, &out, kTag), StatusSuccess);
    ASSERT_EQ(Bytes(out), reference::Sanitize8(t8)) << "round " << round;
    ReleaseObject(out);

    const std::u16string t = Random16(10);
    const StringSpan st = Span16(t);
    ASSERT_EQ(SanitizeStringUtf16(nullptr, &st, nullptr, 0, &out, kTag), StatusSuccess);
    ASSERT_EQ(Units(out), reference::Sanitize16(t)) << "round " << round;
    ReleaseObject(out);
  }
}

}  // namespace
}  // namespace ry::test
