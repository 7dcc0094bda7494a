// Every implementation of the converter this processor can run (portable, SSE2, SSSE3) against
// ICU and against the portable one, on texts laid out against the 16-byte blocks the vector
// paths work in: sequences cut by every block edge, ill-formed input at every position of a
// block, and output capacities ending at every unit inside a block. Each conversion runs into a
// buffer of sentinels, which must be left alone beyond the units reported, whatever the
// outcome (done, output full, strict mode stopped).

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/utf_codec.h"
#include "platform/common/utf_codec_testing.h"

namespace {

namespace utf = platform::utf;
using utf::Path;

const char* Name(Path path) {
  switch (path) {
    case Path::kPortable: return "portable";
    case Path::kSse2: return "sse2";
    case Path::kSsse3: return "ssse3";
  }
  return "?";
}

std::vector<Path> Paths() {
  std::vector<Path> paths;
  for (Path p : {Path::kPortable, Path::kSse2, Path::kSsse3})
    if (utf::PathAvailable(p)) paths.push_back(p);
  return paths;
}

template <typename Text>
std::string Hex(const Text& text) {
  std::ostringstream s;
  s << std::hex;
  for (auto c : text)
    s << static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c)) << ' ';
  return s.str();
}

std::string Describe(const utf::Result& r) {
  std::ostringstream s;
  s << "units " << r.units << " consumed " << r.consumed << (r.ill_formed ? " ill-formed" : "")
    << (r.overflow ? " overflow" : "");
  return s.str();
}

bool Same(const utf::Result& a, const utf::Result& b) {
  return a.units == b.units && a.consumed == b.consumed && a.ill_formed == b.ill_formed &&
         a.overflow == b.overflow;
}

// ICU's lenient conversion (U+FFFD for each maximal ill-formed subpart), and whether ICU's
// strict conversion accepts the input.
std::u16string IcuToUtf16(const std::string& in, bool* well_formed) {
  std::u16string out(in.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                       static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &length, in.data(), static_cast<int32_t>(in.size()), &status);
  *well_formed = status == U_BUFFER_OVERFLOW_ERROR || (in.empty() && U_SUCCESS(status));
  return out;
}

std::string IcuToUtf8(const std::u16string& in, bool* well_formed) {
  std::string out(3 * in.size() + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                     static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, in.data(), static_cast<int32_t>(in.size()), &status);
  *well_formed = status == U_BUFFER_OVERFLOW_ERROR || (in.empty() && U_SUCCESS(status));
  return out;
}

constexpr size_t kSlack = 64;  // sentinels beyond the capacity

// One conversion into a buffer of sentinels; fails the test when a unit beyond those reported
// was written.
template <typename In, typename Out, typename Convert>
utf::Result Run(const In& in, size_t capacity, bool strict, Path path, Out* out, Convert convert) {
  using Unit = typename Out::value_type;
  const auto sentinel = static_cast<Unit>(0x5A);
  out->assign(capacity + kSlack, sentinel);
  const utf::Result r = convert(in.data(), in.size(), out->data(), capacity, strict, path);
  for (size_t k = r.units; k < out->size(); ++k) {
    if ((*out)[k] != sentinel) {
      ADD_FAILURE() << Name(path) << (strict ? " strict" : " lenient") << " capacity " << capacity
                    << ": written beyond the units reported at " << k << " (" << Describe(r) << ")";
      break;
    }
  }
  out->resize(r.units <= capacity ? r.units : capacity);
  return r;
}

utf::Result ToUtf16(const char* in, size_t length, char16_t* out, size_t capacity, bool strict,
                    Path path) {
  return utf::Utf8ToUtf16(reinterpret_cast<const uint8_t*>(in), length, out, capacity, strict,
                          path);
}
utf::Result ToUtf8(const char16_t* in, size_t length, char* out, size_t capacity, bool strict,
                   Path path) {
  return utf::Utf16ToUtf8(in, length, reinterpret_cast<uint8_t*>(out), capacity, strict, path);
}

// Holds every path to ICU's results and the portable path's Result at full capacity, strict and
// lenient, and at each of the capacities given below the size needed.
template <typename In, typename Out, typename Convert, typename Icu>
void Check(const In& in, const std::vector<size_t>& capacities, Convert convert, Icu icu) {
  SCOPED_TRACE("input " + Hex(in));
  bool well_formed = false;
  const Out expected = icu(in, &well_formed);
  Out out;
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    const utf::Result sized = convert(in.data(), in.size(), nullptr, 0, strict, Path::kPortable);
    const utf::Result full = Run(in, expected.size() + 3, strict, Path::kPortable, &out, convert);
    ASSERT_EQ(full.ill_formed, !well_formed) << Describe(full);
    ASSERT_FALSE(full.overflow);
    if (!strict || well_formed) {
      ASSERT_EQ(Hex(out), Hex(expected));
      ASSERT_EQ(sized.units, expected.size());
    } else {
      // Strict mode stops at the first ill-formed sequence, after the whole characters before.
      ASSERT_EQ(Hex(out), Hex(expected.substr(0, out.size())));
    }
    const Out full_out = out;
    std::vector<utf::Result> portable;
    for (size_t capacity : capacities) {
      if (capacity == 0 || capacity >= expected.size()) continue;
      portable.push_back(Run(in, capacity, strict, Path::kPortable, &out, convert));
      const utf::Result& r = portable.back();
      if (!r.ill_formed) {
        EXPECT_TRUE(r.overflow) << "capacity " << capacity;
        EXPECT_LE(r.units, capacity);
      }
      ASSERT_EQ(Hex(out), Hex(expected.substr(0, out.size()))) << "capacity " << capacity;
    }
    for (Path path : Paths()) {
      SCOPED_TRACE(Name(path));
      const utf::Result s = convert(in.data(), in.size(), nullptr, 0, strict, path);
      ASSERT_TRUE(Same(s, sized)) << Describe(s) << " beside " << Describe(sized);
      Out got;
      const utf::Result r = Run(in, expected.size() + 3, strict, path, &got, convert);
      ASSERT_TRUE(Same(r, full)) << Describe(r) << " beside " << Describe(full);
      ASSERT_EQ(Hex(got), Hex(full_out));
      // Room to spare, so that the vector paths take whole regions.
      const utf::Result roomy = Run(in, 3 * in.size() + kSlack, strict, path, &got, convert);
      ASSERT_TRUE(Same(roomy, full)) << Describe(roomy) << " beside " << Describe(full);
      ASSERT_EQ(Hex(got), Hex(full_out));
      size_t k = 0;
      for (size_t capacity : capacities) {
        if (capacity == 0 || capacity >= expected.size()) continue;
        const utf::Result c = Run(in, capacity, strict, path, &got, convert);
        ASSERT_TRUE(Same(c, portable[k])) << "capacity " << capacity << ": " << Describe(c)
                                          << " beside " << Describe(portable[k]);
        ASSERT_EQ(Hex(got), Hex(expected.substr(0, got.size()))) << "capacity " << capacity;
        ++k;
      }
    }
  }
}

void CheckUtf8(const std::string& in, const std::vector<size_t>& capacities = {}) {
  Check<std::string, std::u16string>(in, capacities, ToUtf16, IcuToUtf16);
}
void CheckUtf16(const std::u16string& in, const std::vector<size_t>& capacities = {}) {
  Check<std::u16string, std::string>(in, capacities, ToUtf8, IcuToUtf8);
}

std::vector<size_t> Every(size_t n) {
  std::vector<size_t> all;
  for (size_t k = 1; k < n; ++k) all.push_back(k);
  return all;
}

std::string Utf8(const std::u16string& s) {
  bool ok = false;
  return IcuToUtf8(s, &ok);
}

// Mixed text of every length of character, with ASCII between.
const std::u16string kMixed =
    u"Gr\u00f6\u00dfe \u65e5\u672c\u8a9e \U0001F600 \ud55c\uad6d\uc5b4 "
    u"na\u00efve \u4e2d\u6587\U0001F923\u00e9\u4e2d!";

// Sequences of each length, and mixes of them, starting at every offset of a block: some
// sequence is cut by every block edge.
TEST(ConversionPaths, SequencesCutByEveryBlockEdge) {
  const std::u16string runs[] = {
      std::u16string(40, u'\u00e9'),  // two bytes each
      std::u16string(40, u'\u4e2d'),  // three bytes each
      [] {
        std::u16string s;
        for (int k = 0; k < 20; ++k) s += u"\U0001F600";  // four bytes each
        return s;
      }(),
      kMixed + kMixed,
      u"\u00e9a\u4e2d\u00e9\u00e9 \u4e2d\u4e2da\u00e9" + kMixed,
  };
  for (const std::u16string& run : runs) {
    for (size_t k = 0; k < 48; ++k) {
      SCOPED_TRACE(k);
      const std::u16string text = std::u16string(k, u'a') + run + std::u16string(k % 7, u'b');
      CheckUtf8(Utf8(text));
      CheckUtf16(text);
    }
  }
}

// Each ill-formed piece put in at every position of well-formed text, and bytes of it
// overwritten at every position (which cuts sequences where they stand).
TEST(ConversionPaths, IllFormedUtf8AtEveryPosition) {
  std::u16string emoji;
  for (int k = 0; k < 40; ++k) emoji += k % 5 == 4 ? u"\U0010FFFF" : u"\U0001F600";
  const std::string pieces[] = {
      "\x80",
      "\xBF",
      "\xC0\x80",
      "\xC1\xBF",
      "\xC2",
      "\xDF",
      "\xE0\x80\x80",
      "\xE0\xA0",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xEF\xBF",
      "\xF0\x9F\x98",
      "\xF0\x80\x80\x80",
      "\xF4\x90\x80\x80",
      "\xF5\x80",
      "\xFF",
      std::string(1, '\0'),
      "\xE4\xB8\xAD\xAD",
      "\xC3\xA9\xA9",
  };
  for (const std::string& base :
       {Utf8(kMixed + kMixed), Utf8(emoji), std::string(80, 'a') + Utf8(kMixed)}) {
    for (size_t p = 0; p <= 64; ++p) {
      SCOPED_TRACE(p);
      for (const std::string& piece : pieces) CheckUtf8(base.substr(0, p) + piece + base.substr(p));
      for (char byte : {'\x80', '\xC3', '\xE4', '\xF0', '\xF4', 'A', '\xFF'}) {
        std::string text = base;
        text[p] = byte;
        CheckUtf8(text);
      }
    }
  }
}

TEST(ConversionPaths, UnpairedSurrogatesAtEveryPosition) {
  std::u16string emoji;
  for (int k = 0; k < 30; ++k) emoji += u"\U0001F600";
  const std::u16string pieces[] = {
      std::u16string(1, u'\xd800'),
      std::u16string(1, u'\xdbff'),
      std::u16string(1, u'\xdc00'),
      std::u16string(1, u'\xdfff'),
      u"\xdc00\xd800",
      u"\xd800\xd800\xdc00",
  };
  for (const std::u16string& base : {kMixed + kMixed, emoji}) {
    for (size_t p = 0; p <= 48; ++p) {
      SCOPED_TRACE(p);
      for (const std::u16string& piece : pieces)
        CheckUtf16(base.substr(0, p) + piece + base.substr(p));
      for (char16_t unit : {u'\xdc00', u'\xd800', u'a'}) {
        std::u16string text = base;
        text[p] = unit;
        CheckUtf16(text);
      }
    }
  }
}

// The output filling up at every unit, in text long enough for whole blocks and regions.
TEST(ConversionPaths, CapacityEndingAtEveryUnit) {
  std::u16string emoji;
  for (int k = 0; k < 40; ++k) emoji += u"\U0001F600";
  const std::u16string texts[] = {
      kMixed + kMixed + kMixed,
      std::u16string(70, u'a') + std::u16string(50, u'\u00e9') + std::u16string(50, u'\u4e2d'),
      emoji,
  };
  for (const std::u16string& text : texts) {
    const std::string bytes = Utf8(text);
    CheckUtf8(bytes, Every(text.size() + 1));
    CheckUtf16(text, Every(bytes.size() + 1));
    // With ill-formed input in it, strict and lenient.
    CheckUtf8(bytes.substr(0, 90) + "\xE0\x80" + bytes.substr(90), Every(text.size() + 3));
    CheckUtf16(text.substr(0, 50) + u'\xdc00' + text.substr(50), Every(bytes.size() + 4));
  }
}

// Random text of pieces that favour the vector paths (runs of one length) and the faults.
TEST(ConversionPaths, RandomPiecesAgainstIcu) {
  std::mt19937 rng(0x9a7b5eed);
  const auto below = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
  };
  const auto scalar = [&](uint32_t kind) -> uint32_t {
    switch (kind) {
      case 0: return 0x20 + below(0x5F);
      case 1: return 0x80 + below(0x780);
      case 2: {
        const uint32_t cp = 0x800 + below(0xF800);
        return cp >= 0xD800 && cp < 0xE000 ? cp + 0x800 : cp;
      }
      default: return 0x10000 + below(0x100000);
    }
  };
  for (int n = 0; n < 1500; ++n) {
    SCOPED_TRACE(n);
    std::u16string text;
    const uint32_t pieces = 1 + below(12);
    for (uint32_t p = 0; p < pieces; ++p) {
      const uint32_t kind = below(5);
      const uint32_t count = 1 + below(kind == 0 ? 40 : 24);
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t cp = scalar(kind == 4 ? below(4) : kind);
        if (cp >= 0x10000) {
          text.push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
          text.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
          text.push_back(static_cast<char16_t>(cp));
        }
      }
    }
    std::string bytes = Utf8(text);
    std::u16string units = text;
    if (below(2) == 0) {
      // A fault at a random place.
      bytes[below(static_cast<uint32_t>(bytes.size()))] = static_cast<char>(below(256));
      units[below(static_cast<uint32_t>(units.size()))] =
          static_cast<char16_t>(0xD800 + below(0x800));
    }
    CheckUtf8(bytes, {1 + below(static_cast<uint32_t>(bytes.size())), bytes.size() / 2});
    CheckUtf16(units, {1 + below(static_cast<uint32_t>(bytes.size())), bytes.size() / 2});
  }
}

}  // namespace
