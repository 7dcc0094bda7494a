// The writer's quick formatter against the platform formatter: the same bytes for every format
// of plain directives, on a table and on random formats, and a refusal for everything else.

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <random>
#include <string>
#include <vector>

#include "logring/message_format.h"
#include "platform/format.h"

namespace ry::test {
namespace {

// Runs one format and argument list through FormatPlainMessage and the platform's _vsnprintf and
// keeps both results for comparison. Both does the running and checks the buffer end and the
// terminating zero itself, so every test that goes through it gets those checks. The quick result
// is the text length without the zero, or -1 for a refusal, in which case its text stays empty.
// The fixed tables pin down known texts and refusals, and the random test uses the platform's text
// as the expected answer.
struct Outcome {
  int quick;
  std::string quick_text;
  std::string general_text;
};

// Formats with both formatters into buffers of capacity bytes.
Outcome Both(size_t capacity, const char* format, ...) {
  // The extra byte past capacity is a guard: it must still be '#' afterwards, even when the
  // formatter refuses.
  std::vector<char> quick(capacity + 1, '#');
  // Large and independent of capacity, so the platform's text is complete even when the quick
  // buffer is too small, and its length tells whether the text should have fitted.
  std::vector<char> general(4096, 0);
  va_list args;
  va_start(args, format);
  Outcome out;
  out.quick = FormatPlainMessage(quick.data(), capacity, format, args);
  const int n = platform::_vsnprintf(general.data(), general.size(), format, args);
  va_end(args);
  EXPECT_EQ(quick[capacity], '#') << "wrote past the buffer: " << format;
  if (out.quick >= 0) out.quick_text.assign(quick.data(), static_cast<size_t>(out.quick));
  if (n >= 0) out.general_text.assign(general.data(), static_cast<size_t>(n));
  if (out.quick >= 0) {
    EXPECT_EQ(quick[static_cast<size_t>(out.quick)], 0) << format;
  }
  return out;
}

// INT_MIN has no positive counterpart in int, and 9, 10, 99 and 100 sit where the digit count
// changes. The UTF-8 cases show that bytes above 0x7F pass through unchanged.
TEST(MessageFormatTest, PlainDirectivesGiveThePlatformFormattersText) {
  struct Case {
    Outcome outcome;
    const char* expected;
  };
  const Case cases[] = {
      {Both(256, ""), ""},
      {Both(256, "no directive"), "no directive"},
      {Both(256, "%d", 0), "0"},
      {Both(256, "%d|%i", INT_MIN, INT_MAX), "-2147483648|2147483647"},
      {Both(256, "%d", -7), "-7"},
      {Both(256, "%u", UINT_MAX), "4294967295"},
      {Both(256, "%u %u %u", 9u, 10u, 99u), "9 10 99"},
      {Both(256, "%u", 100u), "100"},
      {Both(256, "%x %X", 0xDEADBEEFu, 0xDEADBEEFu), "deadbeef DEADBEEF"},
      {Both(256, "%x", 0u), "0"},
      {Both(256, "%s and %s", "text", ""), "text and "},
      {Both(256, "%s", static_cast<const char*>(nullptr)), "(null)"},
      {Both(256, "100%% of %u", 3u), "100% of 3"},
      {Both(256, "%%%%"), "%%"},
      {Both(256, "value %u and %u: %s", 1u, 2u, "short text"), "value 1 and 2: short text"},
      {Both(256, "\xC3\xA9t\xC3\xA9 %s", "\xE2\x82\xAC"), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.quick_text, c.expected);
    EXPECT_EQ(c.outcome.general_text, c.expected);
    // The length is needed as well as the text: a refusal leaves quick_text empty, which would
    // match the expected text of the first case.
    EXPECT_EQ(c.outcome.quick, static_cast<int>(std::string(c.expected).size()));
  }
}

TEST(MessageFormatTest, AnythingElseIsLeftToThePlatformFormatter) {
  const Outcome declined[] = {
      Both(256, "%5d", 1),      Both(256, "%-d", 1),      Both(256, "%ld", 1L),
      Both(256, "%lld", 1LL),   Both(256, "%hu", 1),      Both(256, "%zu", size_t{1}),
      Both(256, "%.2s", "abc"), Both(256, "%c", 'a'),     Both(256, "%p", nullptr),
      Both(256, "%f", 1.0),     Both(256, "%o", 8u),      Both(256, "%ls", u"x"),
      Both(256, "%S", u"x"),    Both(256, "%n", nullptr), Both(256, "ends in %"),
      Both(256, "%08x", 1u),    Both(256, "%+d", 1),      Both(256, "%I64d", 1LL),
  };
  // Only the refusal is checked; the platform's text just identifies the failing entry.
  for (const Outcome& o : declined) EXPECT_EQ(o.quick, -1) << o.general_text;
}

// Text and zero byte must both fit: exactly fitting, and one byte short.
TEST(MessageFormatTest, TextThatDoesNotFitIsDeclined) {
  // Five digits and the zero byte need 6 bytes, so 5 is refused.
  EXPECT_EQ(Both(6, "%u", 12345u).quick, 5);
  EXPECT_EQ(Both(5, "%u", 12345u).quick, -1);
  EXPECT_EQ(Both(5, "abcde").quick, -1);
  EXPECT_EQ(Both(4, "ab%s", "cd").quick, -1);
  EXPECT_EQ(Both(1, "").quick, 0);
  EXPECT_EQ(Both(1, "a").quick, -1);
  char unused[4];
  va_list none{};
  // With capacity 0 not even the zero byte has room, so an empty text is refused too.
  EXPECT_EQ(FormatPlainMessage(unused, 0, "", none), -1);
}

// Random formats of literal text, %% and plain directives over six arguments (an int, an
// unsigned, a text, and again), against the platform formatter.
TEST(MessageFormatTest, RandomPlainFormatsMatchThePlatformFormatter) {
  // The fixed seed gives the same formats on each run, so a failure can be reproduced.
  std::mt19937 random(24);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  // The text containing %d checks that argument text is copied and not read as a format; the null
  // pointer must give the platform's text for null.
  const char* const kTexts[] = {"", "a", "short text", "\xEF\xBF\xBD", "%d stays text", nullptr};
  const int kInts[] = {0, 1, -1, 9, 10, -10, 99, 100, 12345, INT_MAX, INT_MIN, -99999};
  const unsigned kUnsigned[] = {0, 1, 9, 10, 15, 16, 255, 256, 65535, 100000, UINT_MAX};
  const char* const kLiterals[] = {"", "x", " and ", ": ", "=", "\t", "\xC3\xA9"};
  for (int round = 0; round < 20000; ++round) {
    // About half the values come from the edge table, the rest are arbitrary 32-bit patterns.
    const int i1 = random() % 2 ? kInts[pick(std::size(kInts))] : static_cast<int>(random());
    const int i2 = random() % 2 ? kInts[pick(std::size(kInts))] : static_cast<int>(random());
    const unsigned u1 = random() % 2 ? kUnsigned[pick(std::size(kUnsigned))] : random();
    const unsigned u2 = random() % 2 ? kUnsigned[pick(std::size(kUnsigned))] : random();
    const char* s1 = kTexts[pick(std::size(kTexts))];
    const char* s2 = kTexts[pick(std::size(kTexts))];
    // The k-th directive takes the k-th argument, so its letter follows the argument's kind.
    std::string format;
    // Gives 0 to 6 directives, never more than the six arguments passed below; unused arguments
    // are ignored. For k = 4, 4 % 3 is 1, an unsigned directive, and the fifth argument is u2.
    const uint32_t directives = pick(7);
    for (uint32_t k = 0; k < directives; ++k) {
      format += kLiterals[pick(std::size(kLiterals))];
      // A %% takes no argument, so it does not disturb the pairing.
      if (pick(4) == 0) format += "%%";
      switch (k % 3) {
        case 0: format += pick(2) ? "%d" : "%i"; break;
        case 1: format += "%" + std::string(1, "uxX"[pick(3)]); break;
        default: format += "%s"; break;
      }
    }
    format += kLiterals[pick(std::size(kLiterals))];
    // The longest possible text is 109 bytes, which always fits 256, so refusals come from the one
    // round in eight or so with 1 to 40 bytes.
    const size_t capacity = pick(8) == 0 ? 1 + pick(40) : 256;
    const Outcome o = Both(capacity, format.c_str(), i1, u1, s1, i2, u2, s2);
    if (o.general_text.size() + 1 <= capacity) {
      ASSERT_EQ(o.quick, static_cast<int>(o.general_text.size())) << format;
      ASSERT_EQ(o.quick_text, o.general_text) << format;
    } else {
      ASSERT_EQ(o.quick, -1) << format << " in " << capacity << " bytes";
    }
  }
}

}  // namespace
}  // namespace ry::test
