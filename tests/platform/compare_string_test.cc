// CompareStringEx ignoring case: simple case folding per code point, unpaired surrogates as
// themselves, the order of the results, and the refused arguments.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/text.h"

namespace {

using platform::CSTR_EQUAL;
using platform::CSTR_GREATER_THAN;
using platform::CSTR_LESS_THAN;
using platform::NORM_IGNORECASE;

// Compares pairs of strings through CompareStringEx with case ignored and checks both the order
// and the last error. The Compare helper passes explicit lengths, so zero units and unpaired
// surrogates count as ordinary data, and it hands back the raw result, where 0 means failure.
// Tables hold the folding and refusal cases. The remaining tests cover terminated strings, the
// last error after success and an injected fault.
int32_t Compare(const std::u16string& a, const std::u16string& b) {
  return platform::CompareStringEx(u"", NORM_IGNORECASE, a.data(), static_cast<int32_t>(a.size()),
                                   b.data(), static_cast<int32_t>(b.size()), nullptr, nullptr, 0);
}

TEST(CompareStringTest, FoldsEachCodePointSimply) {
  struct Case {
    const char* what;
    std::u16string a, b;
    int32_t result;
  };
  // Order goes by folded code points, not by UTF-16 units: U+DC28 is below U+10428, although that
  // pair starts with the smaller unit 0xD801. Sharp s is greater than "ss" because 0xDF is
  // compared with 0x73 at the first position.
  const Case cases[] = {
      {"ASCII letters", u"Hello, World", u"hELLO, wORLD", CSTR_EQUAL},
      {"KELVIN SIGN folds to k", u"\u212A", u"k", CSTR_EQUAL},
      {"LONG S folds to s", u"\u017F", u"S", CSTR_EQUAL},
      {"CAPITAL SHARP S folds to sharp s", u"\u1E9E", u"\u00DF", CSTR_EQUAL},
      {"sharp s is not ss (no full folding)", u"\u00DF", u"ss", CSTR_GREATER_THAN},
      {"final sigma and capital sigma", u"\u03C2\u03A3", u"\u03C3\u03C3", CSTR_EQUAL},
      {"supplementary pair (Deseret)", u"\U00010400", u"\U00010428", CSTR_EQUAL},
      {"unpaired high surrogates alike", u"a\xD800", u"A\xD800", CSTR_EQUAL},
      {"unpaired low surrogates differ", u"\xDC00", u"\xDC28", CSTR_LESS_THAN},
      {"an unpaired surrogate is its own code point", u"\xDC28", u"\U00010428", CSTR_LESS_THAN},
      {"CJK without case", u"\u65E5\u672C", u"\u65E5\u672C", CSTR_EQUAL},
      {"different letters", u"abc", u"abd", CSTR_LESS_THAN},
      {"shorter is less", u"ab", u"ABC", CSTR_LESS_THAN},
      {"longer is greater", u"abcd", u"ABC", CSTR_GREATER_THAN},
      {"zero units are characters", std::u16string(u"a\0b", 3), std::u16string(u"A\0B", 3),
       CSTR_EQUAL},
      {"both empty", u"", u"", CSTR_EQUAL},
  };
  // The results less, equal and greater are 1, 2 and 3, so subtracting from 4 swaps the outer two
  // and keeps equal.
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.result) << c.what;
    // Swapping the sides mirrors the order.
    EXPECT_EQ(Compare(c.b, c.a), 4 - c.result) << c.what << " (swapped)";
  }
}

TEST(CompareStringTest, MinusOneReadsUpToTheTerminator) {
  // A length of -1 must leave the terminator out: counted in, it would make the left side six
  // units against five and the result greater.
  EXPECT_EQ(platform::CompareStringEx(u"", NORM_IGNORECASE, u"MiXeD", -1, u"mixed", 5, nullptr,
                                      nullptr, 0),
            CSTR_EQUAL);
  EXPECT_EQ(platform::CompareStringEx(u"", NORM_IGNORECASE, u"mix", -1, u"mixed", -1, nullptr,
                                      nullptr, 0),
            CSTR_LESS_THAN);
}

TEST(CompareStringTest, RefusedArguments) {
  const char16_t* s = u"a";
  int version = 0;
  struct Case {
    const char* what;
    const char16_t* locale;
    uint32_t flags;
    const char16_t* a;
    int32_t a_length;
    void* version;
    uint32_t error;
  };
  // Each row spoils one argument and keeps the others valid, so the error can be traced to that
  // argument. The second string is valid throughout.
  const Case cases[] = {
      {"no flags", u"", 0, s, 1, nullptr, platform::ERROR_INVALID_FLAGS},
      {"an unknown flag", u"", NORM_IGNORECASE | 0x10, s, 1, nullptr, platform::ERROR_INVALID_FLAGS},
      {"a named locale", u"en-US", NORM_IGNORECASE, s, 1, nullptr,
       platform::ERROR_INVALID_PARAMETER},
      {"no locale", nullptr, NORM_IGNORECASE, s, 1, nullptr, platform::ERROR_INVALID_PARAMETER},
      {"a null string", u"", NORM_IGNORECASE, nullptr, 1, nullptr,
       platform::ERROR_INVALID_PARAMETER},
      {"a length below -1", u"", NORM_IGNORECASE, s, -2, nullptr,
       platform::ERROR_INVALID_PARAMETER},
      {"version information", u"", NORM_IGNORECASE, s, 1, &version,
       platform::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the row before cannot pass for this one's.
    platform::SetLastError(0);
    EXPECT_EQ(platform::CompareStringEx(c.locale, c.flags, c.a, c.a_length, s, 1, c.version,
                                        nullptr, 0),
              0)
        << c.what;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.what;
  }
}

TEST(CompareStringTest, SuccessLeavesTheLastError) {
  // An arbitrary marker that a successful call must leave in place.
  platform::SetLastError(1234);
  EXPECT_EQ(Compare(u"A", u"a"), CSTR_EQUAL);
  EXPECT_EQ(platform::GetLastError(), 1234u);
}

TEST(CompareStringTest, InjectedFaultFailsTheCall) {
  // The count of 1 hits the next call alone: the first comparison fails, and the same comparison
  // after it succeeds.
  platform::fault::Arm(platform::fault::Service::CompareString, 1,
                       platform::ERROR_INVALID_PARAMETER);
  platform::SetLastError(0);
  EXPECT_EQ(Compare(u"A", u"a"), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Compare(u"A", u"a"), CSTR_EQUAL);
  platform::fault::DisarmAll();
}

}  // namespace
