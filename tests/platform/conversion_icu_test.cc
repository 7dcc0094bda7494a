// The converter against ICU on random text biased toward the bytes and code units where
// conversions go wrong: strict acceptance and lenient output must be identical to ICU's.

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace {

using platform::CP_UTF8;

// Runs the platform's UTF-8 and UTF-16 conversions side by side with ICU on random texts from a
// fixed seed. TextMaker joins random pieces, valid or deliberately broken, into one text. Each
// text is then converted leniently and strictly by both libraries. Lenient outputs must be
// identical, while strict runs must agree on acceptance and, if accepted, on the output; a refusal
// must carry the untranslatable-text error. Both tests also count refusals, so that a generator
// that drifts to one kind of text is noticed.
constexpr uint32_t kSeed = 0x5eed7e47;
constexpr int kCases = 4000;

// Each unit is made unsigned before widening; otherwise a char of 0xFF could print as ffffffff.
template <typename Text>
std::string Hex(const Text& text) {
  std::ostringstream s;
  s << std::hex;
  for (auto c : text)
    s << static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c)) << ' ';
  return s.str();
}

// Holds the one random stream behind a test's texts. Each draw advances it, so adding or
// reordering draws changes the texts that follow even with the same seed.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be 0, or the upper limit would wrap to the largest value.
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  // Both ends are included, and lo must not exceed hi.
  uint32_t Between(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }

  // A third of the texts are built of well-formed pieces only.
  std::string Utf8() {
    std::string s;
    const bool well_formed = Below(3) == 0;
    uint32_t pieces = Between(1, 14);
    for (uint32_t p = 0; p < pieces; ++p) AddUtf8Piece(&s, well_formed);
    return s;
  }

  std::u16string Utf16() {
    std::u16string s;
    const bool well_formed = Below(3) == 0;
    uint32_t pieces = Between(1, 14);
    for (uint32_t p = 0; p < pieces; ++p) AddUtf16Piece(&s, well_formed);
    return s;
  }

 private:
  // Does not reject surrogates, which come out in three-byte form; callers wanting valid text pass
  // scalar values. For example, U+20AC gives E2 82 AC.
  static void Encode(uint32_t cp, std::string* s) {
    if (cp < 0x80) {
      s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  static void EncodeUtf16(uint32_t cp, std::u16string* s) {
    if (cp >= 0x10000) {
      // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition. For
      // U+1F600 the shift gives 0x7D, so the pair is D83D DE00.
      s->push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
      s->push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      s->push_back(static_cast<char16_t>(cp));
    }
  }

  // A scalar value of one kind: 0 two bytes, 1 three bytes, 2 four bytes, 3 an edge of a range.
  uint32_t Scalar() { return ScalarOf(Below(4)); }
  uint32_t ScalarOf(uint32_t kind) {
    switch (kind) {
      case 0: return Between(0x80, 0x7FF);
      // The two ranges leave out the surrogates D800 to DFFF, which would make the text
      // ill-formed.
      case 1: return Below(2) ? Between(0x800, 0xD7FF) : Between(0xE000, 0xFFFF);
      case 2: return Between(0x10000, 0x10FFFF);
      default: {
        // Values on both sides of each change of encoded length and of the surrogate gap. U+FFFD
        // is there because genuine input can hold the same character that replaces bad input.
        static const uint32_t kEdges[] = {0x7F,   0x80,   0x7FF,   0x800,    0xD7FF, 0xE000,
                                          0xFFFD, 0xFFFF, 0x10000, 0x10FFFF, 0xFEFF};
        return kEdges[Below(sizeof kEdges / sizeof kEdges[0])];
      }
    }
  }

  uint8_t TrickyTrail() {
    // The limits of the second byte after certain leads: at least A0 after E0, at most 9F after
    // ED, at least 90 after F0 and at most 8F after F4. C0, 7F and 00 are no trail bytes at all.
    static const uint8_t kTrails[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0x7F, 0x00};
    return Below(3) == 0 ? static_cast<uint8_t>(Below(256)) : kTrails[Below(sizeof kTrails)];
  }

  void AddUtf8Piece(std::string* s, bool well_formed) {
    // Kinds 0 to 3 add valid characters only, so drawing from four keeps the text well formed.
    // Kinds added here for broken text must come after them.
    switch (well_formed ? Below(4) : Below(10)) {
      case 0:
      case 1:
        for (uint32_t n = Between(1, 40); n > 0; --n)
          s->push_back(static_cast<char>(Between(0x20, 0x7E)));
        break;
      case 2:
        for (uint32_t n = Between(1, 6); n > 0; --n) Encode(Scalar(), s);
        break;
      case 3: {
        // A run of characters of one length, long enough for whole blocks.
        const uint32_t kind = Below(3);
        for (uint32_t n = Between(8, 40); n > 0; --n) Encode(ScalarOf(kind), s);
        break;
      }
      // A trail byte with no lead of its own.
      case 4: s->push_back(static_cast<char>(Between(0x80, 0xBF))); break;
      case 5: {
        // C0, C1, F5 and FF can never start a character. The others can, but zero to three random
        // trails often leave them incomplete or out of range.
        static const uint8_t kLeads[] = {0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                         0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
        s->push_back(static_cast<char>(kLeads[Below(sizeof kLeads)]));
        for (uint32_t n = Below(4); n > 0; --n) s->push_back(static_cast<char>(TrickyTrail()));
        break;
      }
      case 6: {
        std::string c;
        // Either mask clears bits 16 to 19, so 0x1F600 becomes 0xF600, and the result may also be
        // a surrogate or fall below 0x80.
        Encode(Between(0x80, 0x10FFFF) & (Below(2) ? 0x10FFFF : 0xFFFF), &c);
        // Cuts off at least one byte but keeps the lead: three bytes become one or two. A single
        // byte is left alone, as the range would be empty.
        if (c.size() > 1) c.resize(Between(1, static_cast<uint32_t>(c.size()) - 1));
        *s += c;
        break;
      }
      case 7:
        // The three-byte form of a surrogate, which UTF-8 forbids: ED A0 80 would be U+D800.
        s->push_back(static_cast<char>(0xED));
        s->push_back(static_cast<char>(Between(0xA0, 0xBF)));
        s->push_back(static_cast<char>(Between(0x80, 0xBF)));
        break;
      case 8: s->push_back(static_cast<char>(Below(256))); break;
      default: s->push_back('\0'); break;
    }
  }

  void AddUtf16Piece(std::u16string* s, bool well_formed) {
    // Kinds 4 and 5 add lone surrogates, though a 4 directly followed by a 5 happens to form a
    // valid pair.
    switch (well_formed ? Below(4) : Below(8)) {
      case 0:
      case 1:
        for (uint32_t n = Between(1, 40); n > 0; --n)
          s->push_back(static_cast<char16_t>(Between(0x20, 0x7E)));
        break;
      case 2:
        for (uint32_t n = Between(1, 6); n > 0; --n) EncodeUtf16(Scalar(), s);
        break;
      case 3: {
        // A run of characters of one length, long enough for whole blocks.
        const uint32_t kind = Below(3);
        for (uint32_t n = Between(8, 40); n > 0; --n) EncodeUtf16(ScalarOf(kind), s);
        break;
      }
      case 4: s->push_back(static_cast<char16_t>(Between(0xD800, 0xDBFF))); break;
      case 5: s->push_back(static_cast<char16_t>(Between(0xDC00, 0xDFFF))); break;
      case 6: s->push_back(static_cast<char16_t>(Below(0x10000))); break;
      default: s->push_back(u'\0'); break;
    }
  }

  std::mt19937 rng_;
};

// ICU's conversion: subchar 0xFFFD, or U_SENTINEL for strict. Returns false on an error.
bool IcuToUtf16(const std::string& in, UChar32 subchar, std::u16string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, in.data(), static_cast<int32_t>(in.size()), subchar,
                       nullptr, &status);
  // Measuring without a buffer reports an overflow along with the needed length, so that status is
  // expected here.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->assign(static_cast<size_t>(length), u'\0');
  // Must be reset, because ICU functions do nothing when the status they are given already holds
  // an error.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out->data(), length, &length, in.data(), static_cast<int32_t>(in.size()),
                       subchar, nullptr, &status);
  // The buffer has no room for a terminator. ICU reports that as a warning, which still counts as
  // success.
  return U_SUCCESS(status);
}

bool IcuToUtf8(const std::u16string& in, UChar32 subchar, std::string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, in.data(), static_cast<int32_t>(in.size()), subchar,
                     nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->assign(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out->data(), length, &length, in.data(), static_cast<int32_t>(in.size()),
                     subchar, nullptr, &status);
  return U_SUCCESS(status);
}

// Our conversion: sizing pass then conversion pass. Returns false on a failure, with the error.
bool OursToUtf16(const std::string& in, uint32_t flags, std::u16string* out, uint32_t* error) {
  const auto length = static_cast<int32_t>(in.size());
  int32_t n = platform::MultiByteToWideChar(CP_UTF8, flags, in.data(), length, nullptr, 0);
  // Each piece adds at least one unit, so the input is never empty and a size of 0 can only mean
  // failure.
  if (n <= 0) {
    *error = platform::GetLastError();
    return false;
  }
  out->assign(static_cast<size_t>(n), u'\0');
  int32_t r = platform::MultiByteToWideChar(CP_UTF8, flags, in.data(), length, out->data(), n);
  *error = r == n ? 0 : platform::GetLastError();
  return r == n;
}

bool OursToUtf8(const std::u16string& in, uint32_t flags, std::string* out, uint32_t* error) {
  const auto length = static_cast<int32_t>(in.size());
  int32_t n = platform::WideCharToMultiByte(CP_UTF8, flags, in.data(), length, nullptr, 0);
  if (n <= 0) {
    *error = platform::GetLastError();
    return false;
  }
  out->assign(static_cast<size_t>(n), '\0');
  // The buffer is exactly the measured size, so a different count here means that the two passes
  // disagree.
  int32_t r = platform::WideCharToMultiByte(CP_UTF8, flags, in.data(), length, out->data(), n);
  *error = r == n ? 0 : platform::GetLastError();
  return r == n;
}

TEST(ConversionAgainstIcu, Utf8ToUtf16) {
  TextMaker maker(kSeed);
  int ill_formed = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string in = maker.Utf8();
    SCOPED_TRACE("case " + std::to_string(i) + ": " + Hex(in));
    std::u16string icu_lenient, ours_lenient, icu_strict, ours_strict;
    uint32_t error = 0;
    ASSERT_TRUE(IcuToUtf16(in, 0xFFFD, &icu_lenient));
    ASSERT_TRUE(OursToUtf16(in, 0, &ours_lenient, &error)) << error;
    // Compared as hex so that a mismatch prints readable units even for unprintable text.
    ASSERT_EQ(Hex(ours_lenient), Hex(icu_lenient));
    // With U_SENTINEL ICU substitutes nothing and fails on ill-formed input, which matches the
    // strict flag below.
    bool icu_ok = IcuToUtf16(in, U_SENTINEL, &icu_strict);
    bool ours_ok = OursToUtf16(in, platform::MB_ERR_INVALID_CHARS, &ours_strict, &error);
    ASSERT_EQ(ours_ok, icu_ok);
    if (ours_ok) {
      ASSERT_EQ(ours_strict, icu_strict);
    } else {
      ASSERT_EQ(error, platform::ERROR_NO_UNICODE_TRANSLATION);
      ++ill_formed;
    }
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(ill_formed, kCases / 10);
  EXPECT_LT(ill_formed, kCases * 9 / 10);
}

TEST(ConversionAgainstIcu, Utf16ToUtf8) {
  // A different seed gives this direction its own random sequence.
  TextMaker maker(kSeed + 1);
  int ill_formed = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::u16string in = maker.Utf16();
    SCOPED_TRACE("case " + std::to_string(i) + ": " + Hex(in));
    std::string icu_lenient, ours_lenient, icu_strict, ours_strict;
    uint32_t error = 0;
    ASSERT_TRUE(IcuToUtf8(in, 0xFFFD, &icu_lenient));
    ASSERT_TRUE(OursToUtf8(in, 0, &ours_lenient, &error)) << error;
    ASSERT_EQ(Hex(ours_lenient), Hex(icu_lenient));
    bool icu_ok = IcuToUtf8(in, U_SENTINEL, &icu_strict);
    bool ours_ok = OursToUtf8(in, platform::WC_ERR_INVALID_CHARS, &ours_strict, &error);
    ASSERT_EQ(ours_ok, icu_ok);
    if (ours_ok) {
      ASSERT_EQ(ours_strict, icu_strict);
    } else {
      ASSERT_EQ(error, platform::ERROR_NO_UNICODE_TRANSLATION);
      ++ill_formed;
    }
  }
  // Of 4000 texts, more than 400 and fewer than 3600 must be refused; otherwise one of the two
  // outcomes is hardly tested.
  EXPECT_GT(ill_formed, kCases / 10);
  EXPECT_LT(ill_formed, kCases * 9 / 10);
}

}  // namespace
