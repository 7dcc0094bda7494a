// MultiByteToWideChar and WideCharToMultiByte: results, last errors and buffer use.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace {

using platform::CP_UTF8;
using platform::MB_ERR_INVALID_CHARS;
using platform::WC_ERR_INVALID_CHARS;

// Takes ints so that values above 0x7F can be listed in braces without a narrowing error where
// char is signed. The cast keeps the low eight bits, and a zero in the list becomes an ordinary
// byte of the string, not its end.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// One outcome type for both directions. UTF-8 output is held with each byte widened to one unit,
// so that text.size() is the number of bytes there and the number of UTF-16 units in the other
// direction. After a failure text is empty; after a success error is a plain 0, not a value read
// from the last error.
struct Converted {
  int32_t result;
  uint32_t error;  // last error after a failure
  std::u16string text;
};

// Sizing pass, then the conversion pass at exactly that size. Fails the test when the two
// passes disagree.
Converted ToUtf16(const std::string& in, uint32_t flags) {
  // Cleared first, so that an error reported below was set by this call and not left by an earlier
  // one.
  platform::SetLastError(0);
  int32_t n = platform::MultiByteToWideChar(CP_UTF8, flags, in.data(),
                                            static_cast<int32_t>(in.size()), nullptr, 0);
  // Refused input ends here: in strict mode an ill-formed sequence already makes the sizing pass
  // return 0, so the conversion pass is not reached for it. Empty input ends here too, since a
  // length of 0 is refused as a parameter.
  if (n <= 0) return {n, platform::GetLastError(), {}};
  std::u16string out(static_cast<size_t>(n), u'\0');
  int32_t r = platform::MultiByteToWideChar(CP_UTF8, flags, in.data(),
                                            static_cast<int32_t>(in.size()), out.data(), n);
  // Has to be EXPECT and not ASSERT: the fatal form returns without a value, which a function
  // returning Converted cannot do.
  EXPECT_EQ(r, n) << "conversion pass disagrees with sizing pass";
  return {r, 0, out};
}

// Same two passes as ToUtf16 in the other direction, with n counting bytes.
Converted ToUtf8(const std::u16string& in, uint32_t flags) {
  platform::SetLastError(0);
  int32_t n = platform::WideCharToMultiByte(CP_UTF8, flags, in.data(),
                                            static_cast<int32_t>(in.size()), nullptr, 0);
  if (n <= 0) return {n, platform::GetLastError(), {}};
  std::string out(static_cast<size_t>(n), '\0');
  int32_t r = platform::WideCharToMultiByte(CP_UTF8, flags, in.data(),
                                            static_cast<int32_t>(in.size()), out.data(), n);
  EXPECT_EQ(r, n) << "conversion pass disagrees with sizing pass";
  // Where char is signed, copying byte 0xC3 into a unit sign-extends it to 0xFFC3. The loop below
  // cuts it back to 0x00C3, so that text holds plain byte values that can be compared.
  std::u16string bytes(out.begin(), out.end());
  for (auto& c : bytes) c = static_cast<unsigned char>(c);
  return {r, 0, bytes};
}

std::u16string Units(std::initializer_list<int> values) {
  std::u16string s;
  for (int v : values) s.push_back(static_cast<char16_t>(v));
  return s;
}

// One row of the table below. The name also becomes part of the test's name through the generator
// at the end of the instantiation, so it has to be unique in the table and made of letters and
// digits.
struct Utf8Case {
  const char* name;
  std::string in;
  std::u16string lenient;  // also the strict result when well_formed
  bool well_formed;
};
// Shown by its name in test listings, not as raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name;
}

class Utf8ToUtf16Cases : public testing::TestWithParam<Utf8Case> {};

// Each row is converted twice. The lenient pass must give the listed units, ill-formed or not; the
// strict pass must give the same units for well-formed input and a plain failure for the rest.
TEST_P(Utf8ToUtf16Cases, StrictAndLenient) {
  const Utf8Case& c = GetParam();
  Converted lenient = ToUtf16(c.in, 0);
  EXPECT_EQ(lenient.result, static_cast<int32_t>(c.lenient.size()));
  EXPECT_EQ(lenient.text, c.lenient);
  Converted strict = ToUtf16(c.in, MB_ERR_INVALID_CHARS);
  if (c.well_formed) {
    // The text alone is enough here: a strict failure would leave it empty, and no row expects
    // empty output.
    EXPECT_EQ(strict.text, c.lenient);
  } else {
    EXPECT_EQ(strict.result, 0);
    EXPECT_EQ(strict.error, platform::ERROR_NO_UNICODE_TRANSLATION);
  }
}

// Short name so that the rows below stay readable: one R stands for one replaced subpart. F0 9F 98
// at the end of input is a valid start cut short and gives one R, while E0 80 AF gives three,
// because 80 cannot follow E0 and neither of the last two bytes can start a sequence.
constexpr char16_t R = 0xFFFD;

// Each maximal ill-formed subpart gives one U+FFFD; a byte that cannot continue the sequence
// starts the next one.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8ToUtf16Cases,
    testing::Values(
        Utf8Case{"EAcute", Bytes({0xC3, 0xA9}), Units({0xE9}), true},
        Utf8Case{"EmbeddedZeros", std::string("a\0b\0", 4), Units({'a', 0, 'b', 0}), true},
        Utf8Case{"LoneFF", Bytes({'a', 0xFF, 'b'}), Units({'a', R, 'b'}), false},
        Utf8Case{"OverlongZero", Bytes({0xC0, 0x80}), Units({R, R}), false},
        Utf8Case{"OverlongThree", Bytes({0xE0, 0x80, 0xAF}), Units({R, R, R}), false},
        Utf8Case{"OverlongFour", Bytes({0xF0, 0x80, 0x80, 0x80}), Units({R, R, R, R}), false},
        Utf8Case{"EncodedSurrogate", Bytes({0xED, 0xA0, 0x80}), Units({R, R, R}), false},
        Utf8Case{"LastBeforeSurrogates", Bytes({0xED, 0x9F, 0xBF}), Units({0xD7FF}), true},
        Utf8Case{"FirstAfterSurrogates", Bytes({0xEE, 0x80, 0x80}), Units({0xE000}), true},
        Utf8Case{"AboveMax", Bytes({0xF4, 0x90, 0x80, 0x80}), Units({R, R, R, R}), false},
        Utf8Case{"Max", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF}), true},
        Utf8Case{"F5Lead", Bytes({0xF5, 0x80}), Units({R, R}), false},
        Utf8Case{"Emoji", Bytes({0xF0, 0x9F, 0x98, 0x80}), Units({0xD83D, 0xDE00}), true},
        Utf8Case{"TruncatedAtEnd", Bytes({'x', 0xE2, 0x82}), Units({'x', R}), false},
        Utf8Case{"TruncatedFour", Bytes({0xF0, 0x9F, 0x98}), Units({R}), false},
        Utf8Case{"TruncatedThenAscii", Bytes({0xF0, 0x9F, 'A'}), Units({R, 'A'}), false},
        Utf8Case{"LoneContinuations", Bytes({0x80, 0xBF}), Units({R, R}), false},
        // The Unicode standard's example of maximal subparts.
        Utf8Case{
            "StandardExample",
            Bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
            Units({'a', R, R, R, 'b', R, 'c', R, R, 'd'}), false},
        // Ill-formed bytes right after a 16-byte ASCII block and inside the next one.
        Utf8Case{"AfterAsciiBlock", std::string(16, 'a') + Bytes({0xC3}) + std::string(17, 'b'),
                 std::u16string(16, 'a') + Units({R}) + std::u16string(17, 'b'), false},
        Utf8Case{"InsideAsciiBlock",
                 std::string(21, 'a') + Bytes({0xE0, 0xA0}) + std::string(9, 'b'),
                 std::u16string(21, 'a') + Units({R}) + std::u16string(9, 'b'), false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// The mirror of Utf8Case: in is UTF-16, and lenient holds the expected UTF-8 bytes, which are also
// the strict result when well_formed is set.
struct Utf16Case {
  const char* name;
  std::u16string in;
  std::string lenient;
  bool well_formed;
};
// Has to stay in the namespace of Utf16Case, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const Utf16Case& c, std::ostream* os) {
  *os << c.name;
}

class Utf16ToUtf8Cases : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Cases, StrictAndLenient) {
  const Utf16Case& c = GetParam();
  // ToUtf8 returns its bytes widened to units, so the expected bytes are widened the same way,
  // with the same removal of the sign extension, before the two are compared.
  std::u16string expected(c.lenient.begin(), c.lenient.end());
  for (auto& u : expected) u = static_cast<unsigned char>(u);
  Converted lenient = ToUtf8(c.in, 0);
  EXPECT_EQ(lenient.result, static_cast<int32_t>(c.lenient.size()));
  EXPECT_EQ(lenient.text, expected);
  Converted strict = ToUtf8(c.in, WC_ERR_INVALID_CHARS);
  if (c.well_formed) {
    EXPECT_EQ(strict.text, expected);
  } else {
    EXPECT_EQ(strict.result, 0);
    EXPECT_EQ(strict.error, platform::ERROR_NO_UNICODE_TRANSLATION);
  }
}

// U+FFFD in UTF-8: one replaced unit of input grows to three bytes of output.
const std::string kFffd = Bytes({0xEF, 0xBF, 0xBD});

// BmpEdges steps over the places where the length changes: 0x7F takes one byte, 0x80 and 0x7FF
// two, 0x800 and 0xFFFF three. In HighHighLow the first 0xD800 is unpaired and is replaced, but it
// must not use up the second one, which pairs with 0xDC00 to give U+10000, or F0 90 80 80.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf16ToUtf8Cases,
    testing::Values(
        Utf16Case{"EAcute", Units({0xE9}), Bytes({0xC3, 0xA9}), true},
        Utf16Case{"Zeros", Units({0, 'a', 0}), std::string("\0a\0", 3), true},
        Utf16Case{"BmpEdges", Units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}),
                  Bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}), true},
        Utf16Case{"Pair", Units({0xD83D, 0xDE00}), Bytes({0xF0, 0x9F, 0x98, 0x80}), true},
        Utf16Case{"LoneHigh", Units({0xD800}), kFffd, false},
        Utf16Case{"LoneHighThenAscii", Units({0xD800, 'a'}), kFffd + "a", false},
        Utf16Case{"LoneLow", Units({'a', 0xDC00}), "a" + kFffd, false},
        Utf16Case{"ReversedPair", Units({0xDC00, 0xD800}), kFffd + kFffd, false},
        Utf16Case{"HighHighLow", Units({0xD800, 0xD800, 0xDC00}),
                  kFffd + Bytes({0xF0, 0x90, 0x80, 0x80}), false},
        Utf16Case{"HighAfterAsciiBlock", std::u16string(16, 'a') + Units({0xDBFF}),
                  std::string(16, 'a') + kFffd, false}),
    [](const testing::TestParamInfo<Utf16Case>& info) { return info.param.name; });

// Parameter checks shared by both calls, and the counts of zero-terminated input.
TEST(ConversionArguments, BadParametersAndFlags) {
  char16_t wide[8];
  char narrow[8];
  const char* in8 = "abc";
  const char16_t* in16 = u"abc";
  // Each row drives both calls. "abc" is three units in either encoding and needs three units of
  // output, so one in_length and one capacity fit both directions.
  struct Case {
    const char* name;
    uint32_t code_page;
    uint32_t flags;
    int32_t in_length;
    bool null_in;
    bool null_out;
    int32_t capacity;
    uint32_t error;
  };
  // Each row departs from a good call in one respect, so the error it expects can only come from
  // that. TooSmall is good in its parameters and fails on room alone: three units are needed and
  // two are offered.
  const Case cases[] = {
      {"OtherCodePage", 1252, 0, 3, false, false, 8, platform::ERROR_INVALID_PARAMETER},
      {"ZeroLength", CP_UTF8, 0, 0, false, false, 8, platform::ERROR_INVALID_PARAMETER},
      {"LengthBelowMinusOne", CP_UTF8, 0, -2, false, false, 8, platform::ERROR_INVALID_PARAMETER},
      {"NullInput", CP_UTF8, 0, 3, true, false, 8, platform::ERROR_INVALID_PARAMETER},
      {"NegativeCapacity", CP_UTF8, 0, 3, false, false, -1, platform::ERROR_INVALID_PARAMETER},
      {"NullOutputWithCapacity", CP_UTF8, 0, 3, false, true, 8, platform::ERROR_INVALID_PARAMETER},
      {"UnknownFlag", CP_UTF8, 0x1, 3, false, false, 8, platform::ERROR_INVALID_FLAGS},
      {"TooSmall", CP_UTF8, 0, 3, false, false, 2, platform::ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetLastError(0);
    EXPECT_EQ(platform::MultiByteToWideChar(c.code_page, c.flags, c.null_in ? nullptr : in8,
                                            c.in_length, c.null_out ? nullptr : wide, c.capacity),
              0);
    EXPECT_EQ(platform::GetLastError(), c.error);
    // Cleared again between the two calls; otherwise the error left by the first would satisfy the
    // check on the second.
    platform::SetLastError(0);
    EXPECT_EQ(platform::WideCharToMultiByte(c.code_page, c.flags, c.null_in ? nullptr : in16,
                                            c.in_length, c.null_out ? nullptr : narrow, c.capacity),
              0);
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
  // Each call's own strict flag is refused by the other.
  platform::SetLastError(0);
  // A sizing call with good flags would return 3 here, so the 0 comes from the flag.
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, WC_ERR_INVALID_CHARS, in8, 3, nullptr, 0), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_FLAGS);
  EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, MB_ERR_INVALID_CHARS, in16, 3, nullptr, 0), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_FLAGS);
}

// The first call reads bytes 0 to 5 and would write from byte 4, so only the tail of the input is
// shared. The second reads 12 bytes and would write bytes 2 to 9, wholly inside them. The alignas
// makes buffer + 4 a properly aligned char16_t pointer.
TEST(ConversionArguments, OverlappingBuffersAreRefused) {
  alignas(char16_t) char buffer[32] = "abcdef";
  platform::SetLastError(0);
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, 0, buffer, 6,
                                          reinterpret_cast<char16_t*>(buffer + 4), 8),
            0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  char16_t units[16] = u"abcdef";
  platform::SetLastError(0);
  EXPECT_EQ(
      platform::WideCharToMultiByte(CP_UTF8, 0, units, 6, reinterpret_cast<char*>(units) + 2, 8),
      0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
}

// A length of -1 makes the call find the end itself and convert the terminator as well. "h" and
// U+00E9 are two units plus the terminator, 3 in UTF-16; in UTF-8 they take 1 + 2 + 1 = 4 bytes.
TEST(ConversionArguments, ZeroTerminatedInputCountsTheTerminator) {
  char16_t wide[8] = {};
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 8), 3);
  // Both strings are built with an explicit length, so that the terminator takes part in the
  // comparison.
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"h\u00e9\0", 3));
  char narrow[8] = {};
  EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", -1, nullptr, 0), 4);
  EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9", -1, narrow, 8), 4);
  EXPECT_EQ(std::string(narrow, 4), std::string("h\xC3\xA9\0", 4));
  // The one-unit string of only the terminator.
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "", -1, nullptr, 0), 1);
}

// The last error has a meaning only after a call has returned 0: a successful call does not reset
// it, and the value set beforehand is still there.
TEST(ConversionArguments, SuccessLeavesTheLastError) {
  platform::SetLastError(1234);
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, 0, "ab", 2, nullptr, 0), 2);
  EXPECT_EQ(platform::GetLastError(), 1234u);
}

// At every capacity below what is needed the call fails with ERROR_INSUFFICIENT_BUFFER, writes
// the whole characters that fit and nothing beyond the capacity; at the exact size it succeeds.
TEST(ConversionCapacity, EveryCapacityUpToTheNeededSize) {
  // The 19 letters carry the text past a 16-byte block before the first longer sequence. After
  // them come characters of two, three and four bytes, an ill-formed byte, and a pair at the very
  // end, so that the last capacity below the full size cuts a character.
  const std::string text = std::string(19, 'a') + "\xC3\xA9" + "\xE4\xB8\xAD" + "\xF0\x9F\x98\x80" +
                           "\xFF" + std::string(9, 'b') + "\xF0\x9F\x98\x80";
  // Taken from the call itself with full room: this test is about capacity, and the tables above
  // check the mapping.
  const std::u16string expected = ToUtf16(text, 0).text;
  // Code units after which a character ends.
  std::vector<size_t> boundaries;
  // A position is left out when the unit there is a low surrogate, since the output would then end
  // inside a pair. The output is 35 units long, and positions 22 and 34 are left out.
  for (size_t k = 0; k <= expected.size(); ++k) {
    if (k == 0 || k == expected.size() || (expected[k] & 0xFC00) != 0xDC00) boundaries.push_back(k);
  }
  const char16_t kSentinel = 0x5A5A;
  for (int32_t capacity = 1; capacity <= static_cast<int32_t>(expected.size()); ++capacity) {
    SCOPED_TRACE(capacity);
    // Four units more than the full result, so that an overrun shows even at the largest capacity.
    // The sentinel value does not occur in the expected text.
    std::u16string out(expected.size() + 4, kSentinel);
    platform::SetLastError(0);
    int32_t r = platform::MultiByteToWideChar(
        CP_UTF8, 0, text.data(), static_cast<int32_t>(text.size()), out.data(), capacity);
    for (size_t k = static_cast<size_t>(capacity); k < out.size(); ++k)
      ASSERT_EQ(out[k], kSentinel) << "written beyond the capacity at " << k;
    if (capacity == static_cast<int32_t>(expected.size())) {
      EXPECT_EQ(r, capacity);
      EXPECT_EQ(out.substr(0, expected.size()), expected);
      continue;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    // The boundaries ascend from 0, so the last one that fits is kept. At capacity 22 the first
    // emoji would need units 21 and 22: whole stays 21, and unit 21 must still be the sentinel.
    size_t whole = 0;
    for (size_t b : boundaries)
      if (b <= static_cast<size_t>(capacity)) whole = b;
    EXPECT_EQ(out.substr(0, whole), expected.substr(0, whole));
    for (size_t k = whole; k < static_cast<size_t>(capacity); ++k)
      EXPECT_EQ(out[k], kSentinel) << "part of a character written at " << k;
  }
}

// The same check in the other direction, where a character can be cut at up to three places and
// the unpaired surrogate becomes three bytes of output.
TEST(ConversionCapacity, EveryCapacityToUtf8) {
  const std::u16string text = std::u16string(17, 'a') + u"\u00e9\u4e2d" + Units({0xD83D, 0xDE00}) +
                              Units({0xDC00}) + std::u16string(5, 'b') + u"\u00e9";
  std::u16string expected16 = ToUtf8(text, 0).text;
  // Narrows each unit back to a byte, undoing the widening done in ToUtf8.
  std::string expected(expected16.begin(), expected16.end());
  std::vector<size_t> boundaries;
  for (size_t k = 0; k <= expected.size(); ++k) {
    // Bytes of the form 10xxxxxx continue a character, so a position in front of one is no
    // boundary. The 36 bytes of output have the emoji at 22 to 25, and of these only 22 is a
    // boundary.
    if (k == expected.size() || (static_cast<unsigned char>(expected[k]) & 0xC0) != 0x80)
      boundaries.push_back(k);
  }
  const char kSentinel = 0x5A;
  for (int32_t capacity = 1; capacity <= static_cast<int32_t>(expected.size()); ++capacity) {
    SCOPED_TRACE(capacity);
    std::string out(expected.size() + 4, kSentinel);
    platform::SetLastError(0);
    int32_t r = platform::WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int32_t>(text.size()), out.data(), capacity);
    for (size_t k = static_cast<size_t>(capacity); k < out.size(); ++k)
      ASSERT_EQ(out[k], kSentinel) << "written beyond the capacity at " << k;
    if (capacity == static_cast<int32_t>(expected.size())) {
      EXPECT_EQ(r, capacity);
      EXPECT_EQ(out.substr(0, expected.size()), expected);
      continue;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    // At capacity 25 three of the emoji's four bytes would fit. whole is then 22, and bytes 22 to
    // 24 must be untouched.
    size_t whole = 0;
    for (size_t b : boundaries)
      if (b <= static_cast<size_t>(capacity)) whole = b;
    EXPECT_EQ(out.substr(0, whole), expected.substr(0, whole));
    for (size_t k = whole; k < static_cast<size_t>(capacity); ++k)
      EXPECT_EQ(out[k], kSentinel) << "part of a character written at " << k;
  }
}

// Strict mode fails on ill-formed input in the conversion pass too, whatever the room.
TEST(ConversionStrict, ConversionPassFailsOnIllFormedInput) {
  // Called directly with a buffer, because the helpers above return from the sizing pass on strict
  // failures. Even the lenient result would need only 43 units, 40 letters and three replacements,
  // so 64 rules out a failure for lack of room.
  char16_t wide[64];
  const std::string text = std::string(40, 'a') + "\xED\xA0\x80";
  platform::SetLastError(0);
  EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                          static_cast<int32_t>(text.size()), wide, 64),
            0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_NO_UNICODE_TRANSLATION);
  char narrow[64];
  // One unpaired low surrogate after 40 letters, so the fault is met only after a long run that
  // converts well. Its lenient result would be 43 bytes, which again fits.
  const std::u16string units = std::u16string(40, 'a') + Units({0xDFFF});
  platform::SetLastError(0);
  EXPECT_EQ(platform::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(),
                                          static_cast<int32_t>(units.size()), narrow, 64),
            0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace
