// The formatters' own dialect: text of either width in either form, 32-bit "l", the I sizes,
// %p, zero padding of text, the directives it refuses, and how results and buffers are used.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "tests/platform/format_helpers.h"

namespace {

using text_test::Format16;
using text_test::Format8;
using text_test::Ours16;
using text_test::Ours8;

using Text8 = std::optional<std::string>;
using Text16 = std::optional<std::u16string>;

const char16_t kEmoji[] = u"\U0001F600";  // D83D DE00
const char kEmoji8[] = "\xF0\x9F\x98\x80";
const char16_t kLoneHigh[] = {0xD800, u'b', 0};

TEST(FormatText, UnicodeTextInThe8BitForm) {
  for (const char* format : {"%ls", "%ws", "%S", "%lS", "%wS"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(Ours8(format, u"h\u00e9\U0001F600"), Text8("h\xC3\xA9\xF0\x9F\x98\x80"));
    // An unpaired surrogate becomes U+FFFD.
    EXPECT_EQ(Ours8(format, kLoneHigh), Text8("\xEF\xBF\xBD"
                                              "b"));
  }
  for (const char* format : {"%s", "%hs", "%hS"}) {
    EXPECT_EQ(Ours8(format, "h\xC3\xA9\xFF"), Text8("h\xC3\xA9\xFF")) << format;  // as it is
  }
  // Width and precision count bytes of the output; only whole characters are written.
  EXPECT_EQ(Ours8("[%6ls]", u"\u00e9"), Text8("[    \xC3\xA9]"));
  EXPECT_EQ(Ours8("[%-6ls]", u"\u00e9"), Text8("[\xC3\xA9    ]"));
  EXPECT_EQ(Ours8("[%.3ls]", u"a\u00e9\u00e9"), Text8("[a\xC3\xA9]"));
  EXPECT_EQ(Ours8("[%.3ls]", kEmoji), Text8("[]"));
  EXPECT_EQ(Ours8("[%5.4ls]", kEmoji), Text8("[ \xF0\x9F\x98\x80]"));
  EXPECT_EQ(Ours8("[%.2ls]", kLoneHigh), Text8("[]"));
}

TEST(FormatText, EightBitTextInThe16BitForm) {
  for (const char16_t* format : {u"%hs", u"%S", u"%hS"}) {
    EXPECT_EQ(Ours16(format, "h\xC3\xA9"), Text16(u"h\u00e9"));
    EXPECT_EQ(Ours16(format, kEmoji8), Text16(kEmoji));
    // Read as UTF-8: each maximal ill-formed subpart becomes U+FFFD.
    EXPECT_EQ(Ours16(format, "a\xFF\xE0\x80z"), Text16(u"a\uFFFD\uFFFD\uFFFDz"));
  }
  for (const char16_t* format : {u"%s", u"%ls", u"%ws", u"%lS", u"%wS"}) {
    // UTF-16 text is copied as it is, unpaired surrogates included.
    EXPECT_EQ(Ours16(format, kLoneHigh), Text16(kLoneHigh));
  }
  // Width and precision count code units; a pair is never split.
  EXPECT_EQ(Ours16(u"[%4hs]", kEmoji8), Text16(u"[  \U0001F600]"));
  EXPECT_EQ(Ours16(u"[%.1hs]", kEmoji8), Text16(u"[]"));
  EXPECT_EQ(Ours16(u"[%.3hs]",
                   "a"
                   "\xF0\x9F\x98\x80"
                   "b"),
            Text16(u"[a\U0001F600]"));
  EXPECT_EQ(Ours16(u"[%.2s]", u"abc"), Text16(u"[ab]"));
}

TEST(FormatText, PrecisionReadsNoFurtherThanItNeeds) {
  // Arrays without a terminator: a precision that they satisfy keeps the reads inside them
  // (AddressSanitizer would see any read beyond).
  const char narrow[3] = {'a', 'b', 'c'};
  const char16_t wide[3] = {u'a', u'b', u'c'};
  const char16_t wide_then_high[2] = {u'a', 0xD83D};
  EXPECT_EQ(Ours8("%.3s", narrow), Text8("abc"));
  EXPECT_EQ(Ours8("%.3ls", wide), Text8("abc"));
  EXPECT_EQ(Ours8("%.3ls", wide_then_high), Text8("a"));
  EXPECT_EQ(Ours16(u"%.3s", wide), Text16(u"abc"));
  EXPECT_EQ(Ours16(u"%.3hs", narrow), Text16(u"abc"));
}

TEST(FormatText, NullTextPrintsNull) {
  const char* null8 = nullptr;
  const char16_t* null16 = nullptr;
  EXPECT_EQ(Ours8("%s|%ls|%hs|%S", null8, null16, null8, null16),
            Text8("(null)|(null)|(null)|(null)"));
  EXPECT_EQ(Ours16(u"%s|%ls|%hs|%S", null16, null16, null8, null8),
            Text16(u"(null)|(null)|(null)|(null)"));
  // The precision cuts "(null)" as any other text.
  EXPECT_EQ(Ours8("[%.3s][%8s]", null8, null8), Text8("[(nu][  (null)]"));
}

TEST(FormatText, ZeroFlagPadsTextWithZeros) {
  EXPECT_EQ(Ours8("[%05s][%-05s][%03c]", "ab", "ab", 'x'), Text8("[000ab][ab   ][00x]"));
  EXPECT_EQ(Ours16(u"[%05hs]", "ab"), Text16(u"[000ab]"));
}

TEST(FormatCharacters, BothWidthsInBothForms) {
  EXPECT_EQ(Ours8("%c%hc%hC", 'A', 'B', 'C'), Text8("ABC"));
  EXPECT_EQ(Ours8("%lc|%wc|%C|%lC", 0xE9, 0x4E2D, 0x41, 0xE9),
            Text8("\xC3\xA9|\xE4\xB8\xAD|A|\xC3\xA9"));
  EXPECT_EQ(Ours8("%lc", 0xD800), Text8("\xEF\xBF\xBD"));  // a surrogate alone
  EXPECT_EQ(Ours8("[%5lc]", 0xE9), Text8("[   \xC3\xA9]"));
  EXPECT_EQ(Ours16(u"%c|%lc|%wc|%c", 0xE9, 0x4E2D, 0x41, 0xD800),
            Text16(u"\u00e9|\u4e2d|A|\xD800"));
  EXPECT_EQ(Ours16(u"%hc%C%hc", 'A', 'B', 0xE9), Text16(u"AB\uFFFD"));  // 0xE9 alone: not UTF-8
  // A zero character is output and counted.
  EXPECT_EQ(Ours8("a%cb", 0), Text8(std::string("a\0b", 3)));
}

TEST(FormatIntegers, DialectSizes) {
  // "l" is 32-bit: a long on the original platform.
  EXPECT_EQ(Ours8("%ld %ld", -5, 7), Text8("-5 7"));
  EXPECT_EQ(Ours8("%lu %lx %lX", -1, 0xFFFFFFFFu, 0xABCDEF01u),
            Text8("4294967295 ffffffff ABCDEF01"));
  EXPECT_EQ(Ours8("%I32d %I32u", INT_MIN, UINT_MAX), Text8("-2147483648 4294967295"));
  EXPECT_EQ(Ours8("%I64d %I64u %I64X", LLONG_MIN, ULLONG_MAX, 0x123456789ABCDEFull),
            Text8("-9223372036854775808 18446744073709551615 123456789ABCDEF"));
  EXPECT_EQ(
      Ours8("%Id %Iu %Ix", static_cast<ptrdiff_t>(-1), SIZE_MAX, static_cast<size_t>(1) << 40),
      Text8("-1 18446744073709551615 10000000000"));
  EXPECT_EQ(Ours8("%zu %td %jd", SIZE_MAX, static_cast<ptrdiff_t>(-2), static_cast<intmax_t>(-3)),
            Text8("18446744073709551615 -2 -3"));
  EXPECT_EQ(Ours16(u"%ld %I64d %Iu", -5, LLONG_MIN, SIZE_MAX),
            Text16(u"-5 -9223372036854775808 18446744073709551615"));
}

TEST(FormatIntegers, TheHostsOwnFormats) {
  EXPECT_EQ(Ours8("%u.%u.%u.%u", 1u, 2u, 3u, 4u), Text8("1.2.3.4"));
  EXPECT_EQ(Ours8("Failed to load %ls plugin: 0x%016llX", u"rybus", 0xFFFFFFFF80070057ull),
            Text8("Failed to load rybus plugin: 0xFFFFFFFF80070057"));
  EXPECT_EQ(Ours8("Loaded %ls plugin (%hs)", u"rycon", "1.2.3.4"),
            Text8("Loaded rycon plugin (1.2.3.4)"));
}

TEST(FormatPointers, SixteenUppercaseDigits) {
  auto* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0xBEEF1234));
  EXPECT_EQ(Ours8("%p", p), Text8("00000000BEEF1234"));
  EXPECT_EQ(Ours8("%p", static_cast<void*>(nullptr)), Text8("0000000000000000"));
  EXPECT_EQ(Ours8("[%20p][%-20p]", p, p), Text8("[    00000000BEEF1234][00000000BEEF1234    ]"));
  EXPECT_EQ(Ours8("%#p", p), Text8("0X00000000BEEF1234"));
  EXPECT_EQ(Ours16(u"%p", p), Text16(u"00000000BEEF1234"));
}

// Formats come from plugins: what the dialect does not define is refused, in both forms.
TEST(FormatRejected, UnknownAndDangerousDirectives) {
  const char* const formats[] = {"%n",
                                 "%hn",
                                 "%lln",
                                 "abc%n",
                                 "%1$d",
                                 "%2$s",
                                 "%*1$d",
                                 "%y",
                                 "%",
                                 "abc%",
                                 "%5",
                                 "%-",
                                 "%.",
                                 "%.5",
                                 "%l",
                                 "%ll",
                                 "%I",
                                 "%I6",
                                 "%I3d",
                                 "%Lf",
                                 "%hhs",
                                 "%lls",
                                 "%I64s",
                                 "%hp",
                                 "%lp",
                                 "%wd",
                                 "%jc",
                                 "%zs",
                                 "%5%",
                                 "%-%",
                                 "%q",
                                 "%Z",
                                 "%hf",
                                 "%llf",
                                 "%b",
                                 "%k",
                                 "%I64f",
                                 "%hhC",
                                 "%2147483648d",
                                 "%.2147483648d",
                                 "%99999999999d",
                                 "ok %d %v"};
  int value = 1;
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    EXPECT_EQ(Format8(nullptr, 0, format, &value, &value, &value), -1);
    char buffer[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(Format8(buffer, sizeof buffer, format, &value, &value, &value), -1);
    EXPECT_EQ(buffer[0], '\0');  // a rejected format leaves an empty text
    std::u16string wide;
    for (const char* c = format; *c != 0; ++c) wide.push_back(static_cast<unsigned char>(*c));
    EXPECT_EQ(Format16(nullptr, 0, wide.c_str(), &value, &value, &value), -1);
  }
  EXPECT_EQ(Format8(nullptr, 0, nullptr), -1);
  char buffer[4] = "abc";
  EXPECT_EQ(Format8(buffer, sizeof buffer, nullptr), -1);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(FormatResults, SizingExactFitAndCutOutput) {
  // Sizing: no buffer and a limit of 0; a limit without a buffer is refused.
  EXPECT_EQ(Format8(nullptr, 0, "%d-%s", 1234, "abc"), 8);
  EXPECT_EQ(Format8(nullptr, 5, "%d", 1), -1);
  EXPECT_EQ(Format16(nullptr, 0, u"%hs", kEmoji8), 2);

  struct Case {
    size_t count;
    int result;
    const char* written;  // the first count bytes afterwards
  };
  // "12345678" is 8 bytes.
  const Case cases[] = {
      {16, 8, "12345678\0"},                      // room for the terminator
      {9, 8, "12345678\0"},  {8, 8, "12345678"},  // exact fit: no terminator
      {5, -1, "12345"},                           // cut: the first count bytes, no terminator
      {1, -1, "1"},          {0, -1, ""},         // nothing written at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Format8(buffer, c.count, "%d%s", 1234, "5678"), c.result);
    const size_t expected_length = c.result == 8 && c.count > 8 ? 9 : c.count;
    EXPECT_EQ(std::string(buffer, expected_length), std::string(c.written, expected_length));
    for (size_t k = expected_length; k < sizeof buffer; ++k) ASSERT_EQ(buffer[k], '#') << k;
  }
  char buffer[4] = "###";
  EXPECT_EQ(Format8(buffer, 0, ""), 0);  // empty output fits a limit of 0
  EXPECT_EQ(buffer[0], '#');

  char16_t wide[8];
  std::fill(std::begin(wide), std::end(wide), u'#');
  EXPECT_EQ(Format16(wide, 3, u"%d", 123), 3);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"123#"));
  EXPECT_EQ(Format16(wide, 2, u"%d", 456), -1);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"453#"));
}

TEST(FormatResults, CutInsideAConvertedCharacterFillsTheBuffer) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Format8(buffer, 3, "%ls", u"\u00e9\u00e9"), -1);
  EXPECT_EQ(std::string(buffer, 4), std::string("\xC3\xA9\xC3#"));
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(Format16(wide, 1, u"%hs", kEmoji8), -1);
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], u'#');
}

TEST(FormatResults, OutputBeyondTheIntLimitIsRefused) {
  EXPECT_EQ(Format8(nullptr, 0, "%2147483647d", 1), INT_MAX);
  EXPECT_EQ(Format8(nullptr, 0, "%2147483647d%d", 1, 2), -1);
  EXPECT_EQ(Format8(nullptr, 0, "%*d", INT_MIN, 1), -1);  // a width of 2^31
  EXPECT_EQ(Format8(nullptr, 0, "%.2147483647d%.2147483647d", 1, 1), -1);
  char buffer[10];
  EXPECT_EQ(Format8(buffer, sizeof buffer, "%1000000s", "x"), -1);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(10, ' '));
}

// The list is left as it was: a caller may format twice from the same va_list.
int TwoPasses(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = platform::_vsnprintf(nullptr, 0, format, args);
  out->assign(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  const int r = platform::_vsnprintf(out->data(), out->size(), format, args);
  va_end(args);
  out->resize(static_cast<size_t>(n > 0 ? n : 0));
  return n == r ? n : -2;
}

TEST(FormatResults, TheArgumentListCanBeReadTwice) {
  std::string out;
  EXPECT_EQ(TwoPasses(&out, "%d %s %ls %f %lld", 42, "abc", u"\u00e9", 0.5, -7LL), 21);
  EXPECT_EQ(out, "42 abc \xC3\xA9 0.500000 -7");
}

TEST(FormatFloatingPoint, SixteenBitFormAndCutText) {
  EXPECT_EQ(Ours16(u"%.3f|%10.2e|%g|%A", 3.14159, -1234.5, 1e-10, 1.0),
            Text16(u"3.142| -1.23e+03|1e-10|0X1P+0"));
  char buffer[4];
  EXPECT_EQ(Format8(buffer, sizeof buffer, "%f", 1.5), -1);
  EXPECT_EQ(std::string(buffer, 4), "1.50");
}

}  // namespace
