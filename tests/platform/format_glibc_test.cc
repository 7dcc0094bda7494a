// The formatters against glibc's snprintf over the directives where the two dialects agree:
// every flag, width, precision and integer size, the floating-point conversions, text and
// characters. The 16-bit form must give the same text in UTF-16.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/format_helpers.h"

namespace {

using text_test::Glibc;
using text_test::Ours16;
using text_test::Ours8;
using text_test::Widen;

// Runs printf directives through the 8-bit and 16-bit formatters and through glibc's snprintf, and
// requires the same text from each. The integer and floating-point tests cross tables of flags,
// widths, precisions and conversions into format strings, and a Comparison formats one value per
// string, counting calls and failures. Tests that need star arguments or text call the helpers
// directly, since a Comparison passes a single value. Where the dialects spell a size differently,
// the two sides get separate formats but the same argument.
const char* const kFlags[] = {"",   "-",  "+",  " ",  "#",  "0",     "-0",
                              "+0", " 0", "#0", "-#", "+ ", "-+ #0", "0-"};
// 24 exceeds the longest integer result, 23 characters for a 64-bit octal with its leading 0, so
// that width pads every value.
const char* const kIntWidths[] = {"", "1", "6", "24"};
// A bare "." means precision 0, under which the value 0 prints no digits. The empty entry leaves
// the default of 1. An explicit precision also switches off the 0 flag for integers.
const char* const kIntPrecisions[] = {"", ".", ".0", ".1", ".4", ".20"};

// Compares one directive in both forms with glibc's output for its glibc spelling.
class Comparison {
 public:
  // T fixes what is passed through the variadic call, so it must have the size that both spellings
  // read.
  template <typename T>
  void Check(const std::string& ours, const std::string& glibc, T value) {
    ++count_;
    const std::string expected = Glibc(glibc.c_str(), value);
    const auto got8 = Ours8(ours.c_str(), value);
    const auto got16 = Ours16(Widen(ours).c_str(), value);
    // The results are optionals: a rejected format is nullopt, which equals no string and so
    // counts as a failure.
    if (got8 != expected || got16 != Widen(expected)) {
      // Only the first 20 mismatches are reported, because one broken flag can fail thousands of
      // combinations. The test has failed by then anyway.
      if (++failures_ <= 20) {
        ADD_FAILURE() << "\"" << ours << "\" of " << value << ": expected \"" << expected
                      << "\", got \"" << got8.value_or("<rejected>") << "\""
                      << (got16 == Widen(expected) ? "" : " (16-bit form differs)");
      }
    }
  }
  // The tests hold this against a lower bound, so a sweep that shrinks by accident does not pass
  // unnoticed.
  int count() const { return count_; }

 private:
  int count_ = 0;
  int failures_ = 0;
};

template <typename T>
void CompareIntegerSize(Comparison* c, const char* ours_size, const char* glibc_size,
                        const std::vector<T>& values) {
  // 14 flag sets, 4 widths, 6 precisions and 6 conversions make 2016 formats for each value.
  for (const char* flags : kFlags) {
    for (const char* width : kIntWidths) {
      for (const char* precision : kIntPrecisions) {
        for (char conversion : std::string("diuxXo")) {
          // The size goes between precision and conversion: "-0", "6", ".4" with I64 and x gives
          // "%-06.4I64x" for ours and "%-06.4llx" for glibc.
          const std::string head = std::string("%") + flags + width + precision;
          for (T v : values)
            c->Check(head + ours_size + conversion, head + glibc_size + conversion, v);
        }
      }
    }
  }
}

TEST(FormatAgainstGlibc, IntegersOfEverySize) {
  // Several values sit at the edges of the narrow sizes. Under hh, 128 prints as -128 with d and
  // 128 with u, and 256 prints as 0; under h, 65536 prints as 0.
  const std::vector<int> ints = {0,      1,     -1,    7,       42,      -42,
                                 127,    128,   255,   256,     -129,    32767,
                                 -32768, 65535, 65536, INT_MAX, INT_MIN, 0x7fff1234};
  // 1LL << 32 has only zeros in its low half, so a formatter that read 32 bits would print 0.
  const std::vector<long long> wide = {
      0, 1, -1, 1LL << 32, -(1LL << 40), LLONG_MAX, LLONG_MIN, 0xFFFFFFFFLL, 123456789012345LL};
  const std::vector<ptrdiff_t> pointer_size = {0, -1, PTRDIFF_MAX, PTRDIFF_MIN, 1LL << 33};
  Comparison c;
  // "l" is 32-bit in this dialect, as are I32 and no size; I64, ll and j are 64-bit; z, t and
  // I are pointer-sized.
  CompareIntegerSize(&c, "", "", ints);
  CompareIntegerSize(&c, "hh", "hh", ints);
  CompareIntegerSize(&c, "h", "h", ints);
  CompareIntegerSize(&c, "l", "", ints);
  CompareIntegerSize(&c, "I32", "", ints);
  CompareIntegerSize(&c, "ll", "ll", wide);
  CompareIntegerSize(&c, "I64", "ll", wide);
  CompareIntegerSize(&c, "j", "ll", wide);
  CompareIntegerSize(&c, "z", "z", pointer_size);
  CompareIntegerSize(&c, "t", "t", pointer_size);
  CompareIntegerSize(&c, "I", "t", pointer_size);
  // 18 ints in 5 sizes, 9 wide values in 3 and 5 pointer-sized values in 3 make 132 values, times
  // 2016 formats: 266112 checks.
  EXPECT_GT(c.count(), 100000);
}

TEST(FormatAgainstGlibc, StarWidthAndPrecision) {
  // A negative star width means the - flag with the absolute value: -12 left-justifies in 12
  // columns.
  for (int width : {-12, -1, 0, 3, 12}) {
    // A negative star precision counts as absent, so -3 restores the default, while 0 prints
    // nothing for the value 0.
    for (int precision : {-3, 0, 2, 9}) {
      for (int value : {0, 5, -77, 123456}) {
        // In "%0*.*u" with width 12 and value 5, precision -3 keeps the zero padding,
        // 000000000005, but precision 2 gives ten spaces and 05.
        for (const char* format : {"%*.*d", "%-*.*x", "%0*.*u", "%+*.*i", "%#*.*o"}) {
          std::string expected = Glibc(format, width, precision, value);
          EXPECT_EQ(Ours8(format, width, precision, value), expected)
              << format << " " << width << " " << precision << " " << value;
          EXPECT_EQ(Ours16(Widen(format).c_str(), width, precision, value), Widen(expected));
        }
      }
      std::string expected = Glibc("[%*.*s]", width, precision, "text");
      EXPECT_EQ(Ours8("[%*.*s]", width, precision, "text"), expected);
      // Precision 0 rounds this to 3, and -3 falls back to six decimals, 2.718280.
      expected = Glibc("[%*.*f]", width, precision, 2.71828);
      EXPECT_EQ(Ours8("[%*.*f]", width, precision, 2.71828), expected);
    }
  }
}

TEST(FormatAgainstGlibc, FloatingPoint) {
  // 0.5 and 2.5 are exact ties at precision 0 and round to even, 0 and 2. With %g, 999999.5 rounds
  // up to seven digits and so switches to 1e+06.
  const double values[] = {0.0,        -0.0,     1.0,         -1.5,  0.1,     2.5,    1e-5,
                           123456.789, 1e21,     9.999999e22, 1e300, -1e-300, 5e-324, DBL_MAX,
                           DBL_MIN,    INFINITY, -INFINITY,   NAN,   -NAN,    0.5,    999999.5};
  const char* const widths[] = {"", "1", "12", "32"};
  // .40 goes past the 17 digits that identify a double, so the digits must come from its exact
  // binary value.
  const char* const precisions[] = {"", ".", ".0", ".1", ".3", ".6", ".17", ".40"};
  Comparison c;
  for (const char* flags : kFlags) {
    for (const char* width : widths) {
      for (const char* precision : precisions) {
        for (char conversion : std::string("eEfFgGaA")) {
          const std::string format = std::string("%") + flags + width + precision + conversion;
          for (double v : values) c.Check(format, format, v);
        }
      }
    }
  }
  // "l" on a floating-point conversion changes nothing.
  for (double v : values) {
    c.Check("%lf", "%f", v);
    c.Check("%-12.3le", "%-12.3e", v);
    c.Check("%lG", "%G", v);
    c.Check("%.2la", "%.2a", v);
  }
  // 3584 formats times 21 values, plus the 84 checks with "l", make 75348.
  EXPECT_GT(c.count(), 50000);
}

// Precisions beyond what snprintf is handed: the digits past a double's exact expansion are
// zeros, added by the formatter itself.
TEST(FormatAgainstGlibc, LargePrecisions) {
  // 5e-324 is 2^-1074 and has 1074 decimals, so even "%.1100f" runs past its last digit. Plain g
  // strips the trailing zeros that # keeps.
  const char* const formats[] = {"%.1100f",  "%.1101f",     "%.1500f",       "%+.3000f",
                                 "%#.1500g", "%.1500g",     "%.2000e",       "%#.2000E",
                                 "%.1200a",  "%#.1200A",    "%-1600.1200e",  "%01700.1200e",
                                 "%#.1101G", "%1200.1150f", "%-+2500.2000f", "% 0.1300a"};
  const double values[] = {5e-324, 1.0 / 3.0, 1e308, -2.5,
                           0.0,    INFINITY,  -NAN,  2.2250738585072014e-308};
  Comparison c;
  for (const char* format : formats)
    for (double v : values) c.Check(format, format, v);
}

TEST(FormatAgainstGlibc, TextAndCharacters) {
  // The accented letter takes two bytes, and precision counts bytes: "%.3s" gives h and both of
  // them.
  const char* const strings[] = {"", "a", "hello", "h\xc3\xa9llo", "tab\there"};
  const char* const formats[] = {"%s",        "[%10s]", "[%-10s]", "%.3s",  "[%10.3s]",
                                 "[%-10.0s]", "%.0s",   "%.10s",   "[%1s]", "%hs"};
  for (const char* format : formats) {
    for (const char* s : strings) {
      std::string glibc_format = format;
      // The h size on s is not standard C, so glibc gets the plain spelling; the same goes for c
      // below.
      if (glibc_format == "%hs") glibc_format = "%s";
      EXPECT_EQ(Ours8(format, s), Glibc(glibc_format.c_str(), s)) << format << " " << s;
    }
  }
  for (const char* format : {"%c", "[%5c]", "[%-5c]", "[%1c]", "%hc"}) {
    for (int ch : {'x', 'A', ' ', '~'}) {
      std::string glibc_format = format;
      if (glibc_format == "%hc") glibc_format = "%c";
      EXPECT_EQ(Ours8(format, ch), Glibc(glibc_format.c_str(), ch)) << format;
    }
  }
  // "%%" consumes no argument, so the 7 reaches %d.
  EXPECT_EQ(Ours8("100%% of %d%%", 7), Glibc("100%% of %d%%", 7));
  EXPECT_EQ(Ours8("no directives at all"), std::string("no directives at all"));
}

}  // namespace
