/*
 * Checks strict and lenient conversion between UTF-8 and UTF-16, and the matching validators. Most
 * tests go through the Convert helper, which picks the operation by the source's code unit, checks
 * the shape of the result object, copies its text out and releases it, so that cases can compare
 * plain bytes. Tables cover chosen sequences, odd lengths and flags. Further tests drive the
 * length limits and a failing allocation, and look at the trace messages these leave. Finally,
 * random texts biased toward malformed input are compared with ICU, which acts as the reference
 * for both modes.
 */
#include "strings/encoding.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "runtime/objects.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry {
namespace {

using test::Message;
using test::StatusMessageOf;
using trace::Component;

// The low bits, 0x459, are 1113 in decimal, the error number that the trace of a strict failure is
// expected to carry.
constexpr Status kNoTranslation = static_cast<Status>(0x8300080000000459ull);
constexpr AllocTag kTag = MakeAllocTag("TE00");

class StringEncodingTest : public test::StringsTest {
 protected:
  std::vector<Message> EncodingMessages() const { return Messages({Component::Encoding}); }
};

// Units are made unsigned before widening. Otherwise the char 0xFF would be sign-extended on
// platforms with signed char and print as ffffffff instead of ff.
template <typename Text>
std::string Hex(const Text& text) {
  std::ostringstream s;
  s << std::hex;
  for (auto c : text)
    s << static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c)) << ' ';
  return s.str();
}

// The outcome of one conversion through the host operation: status, and the text of the result
// (which the helper releases after checking its shape).
struct Outcome {
  Status status;
  std::string bytes;  // the result's text, raw
};

// The conversion out of the encoding whose code unit is Char, and the kind of its result.
template <typename Char>
struct Direction;
// Keyed by the source's code unit: To is the unit of the result, which is why it differs from the
// template argument.
template <>
struct Direction<char> {
  using To = char16_t;
  static constexpr auto Convert = &ConvertUtf8ToUtf16;
  static constexpr auto Validate = &ValidateUtf8;
  static TypeObject* ResultType() { return g_string_utf16_type; }
};
template <>
struct Direction<char16_t> {
  using To = char;
  static constexpr auto Convert = &ConvertUtf16ToUtf8;
  static constexpr auto Validate = &ValidateUtf16;
  static TypeObject* ResultType() { return g_string_utf8_type; }
};

// bytes: the source length; by default all of in.
template <typename Char>
Outcome Convert(uint32_t flags, const std::basic_string<Char>& in, uint64_t bytes = ~uint64_t{0}) {
  using D = Direction<Char>;
  // The length is passed on in bytes and may be odd, or shorter than the string, which lets a case
  // cut a UTF-16 unit in half.
  const StringSpan span{bytes == ~uint64_t{0} ? in.size() * sizeof(Char) : bytes, in.data()};
  // An invalid non-null value, so that the null check after a failure proves the operation wrote
  // the pointer.
  StringObject* out = reinterpret_cast<StringObject*>(1);
  Outcome o{D::Convert(flags, &span, &out, kTag), {}};
  if (IsFailure(o.status)) {
    EXPECT_EQ(out, nullptr);
    return o;
  }
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(GetObjectType(out), D::ResultType());
  EXPECT_TRUE(test::PointsIntoItself(out));
  using To = typename D::To;
  // The terminator sits just past the text and is not part of text.length. Dividing by the unit
  // size turns the byte length into an index.
  EXPECT_EQ(static_cast<const To*>(out->text.chars)[out->text.length / sizeof(To)], 0);
  // The text has to be copied before the release, since it lives inside the object.
  o.bytes = test::Bytes(out);
  ReleaseObject(out);
  return o;
}

Outcome ToUtf16(uint32_t flags, const std::string& in) {
  return Convert(flags, in);
}
Outcome ToUtf8(uint32_t flags, const std::u16string& in, uint64_t bytes = ~uint64_t{0}) {
  return Convert(flags, in, bytes);
}

// Gives the units in the host's byte order, the same form in which the raw text of a UTF-16 result
// is compared.
std::string AsBytes(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

TEST_F(StringEncodingTest, Utf8ToUtf16Cases) {
  struct Case {
    std::string in;
    uint32_t flags;
    Status status;
    std::u16string out;
  };
  // The lenient cases fix how many U+FFFD a bad sequence yields. F0 9F 98 is the valid start of a
  // character and is replaced as one. In ED A0 80 the second byte may not follow ED, so the three
  // bytes are replaced one by one, and C0 80 gives two for the same reason. Flags 0xFFFFFFFE have
  // bit 0 clear and stay strict, while 3 has it set.
  const Case cases[] = {
      {"", 0, StatusSuccess, u""},
      {"", 1, StatusSuccess, u""},
      {"\xC3\xA9", 0, StatusSuccess, u"\u00E9"},
      {"\xF0\x9F\x98\x80", 0, StatusSuccess, u"\U0001F600"},
      {std::string("a\0b", 3), 0, StatusSuccess, std::u16string(u"a\0b", 3)},
      {"a\xFF"
       "b",
       0, kNoTranslation, u""},
      {"a\xFF"
       "b",
       1, StatusSuccess,
       u"a\uFFFD"
       "b"},
      // Only bit 0 of the flags counts.
      {"a\xFF"
       "b",
       0xFFFFFFFE, kNoTranslation, u""},
      {"a\xFF"
       "b",
       3, StatusSuccess,
       u"a\uFFFD"
       "b"},
      {"\xC0\x80", 1, StatusSuccess, u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", 1, StatusSuccess, u"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", 1, StatusSuccess, u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in) + " flags " + std::to_string(c.flags));
    const Outcome o = ToUtf16(c.flags, c.in);
    EXPECT_EQ(o.status, c.status);
    // For a failing case the out column is a filler and is not compared. Convert has already
    // checked that no object came back.
    if (!IsFailure(c.status)) {
      EXPECT_EQ(o.bytes, AsBytes(c.out));
    }
  }
}

TEST_F(StringEncodingTest, Utf16ToUtf8Cases) {
  struct Case {
    std::u16string in;
    uint64_t bytes;  // the source length
    uint32_t flags;
    Status status;
    std::string out;
  };
  // The length is a column of its own because it need not match the string. With 5 bytes of
  // u"ab\xD800", 5 / 2 gives two whole units, so the lone surrogate is not seen and even the
  // strict conversion succeeds.
  const Case cases[] = {
      {u"", 0, 0, StatusSuccess, ""},
      // A lone odd byte is no code unit: the source is empty.
      {u"x", 1, 0, StatusSuccess, ""},
      {u"\u00E9", 2, 0, StatusSuccess, "\xC3\xA9"},
      {u"\U0001F600", 4, 0, StatusSuccess, "\xF0\x9F\x98\x80"},
      {std::u16string(u"a\0b", 3), 6, 0, StatusSuccess, std::string("a\0b", 3)},
      {u"a\xD800"
       "b",
       6, 0, kNoTranslation, ""},
      {u"a\xD800"
       "b",
       6, 1, StatusSuccess,
       "a\xEF\xBF\xBD"
       "b"},
      {u"\xDC00\xD800", 4, 1, StatusSuccess, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Odd length 5: the last byte is ignored, two code units are converted.
      {u"ab\xD800", 5, 0, StatusSuccess, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in) + " length " + std::to_string(c.bytes));
    const Outcome o = ToUtf8(c.flags, c.in, c.bytes);
    EXPECT_EQ(o.status, c.status);
    if (!IsFailure(c.status)) {
      EXPECT_EQ(o.bytes, c.out);
    }
  }
}

TEST_F(StringEncodingTest, StrictFailureTracesTheConverterError) {
  // Drops earlier messages, since the comparison below is with the complete list.
  ClearMessages();
  EXPECT_EQ(ToUtf16(0, "\xFF").status, kNoTranslation);
  EXPECT_EQ(ToUtf8(0, u"\xD800").status, kNoTranslation);
  // One message per failed call, in call order: number 34 for the UTF-8 source and 42 for the
  // UTF-16 source, both with the error as a 32-bit payload.
  EXPECT_EQ(EncodingMessages(),
            (std::vector<Message>{{Component::Encoding, 34, {test::U32Bytes(1113)}},
                                  {Component::Encoding, 42, {test::U32Bytes(1113)}}}));
}

TEST_F(StringEncodingTest, ValidationCases) {
  constexpr uint64_t kAll = ~uint64_t{0};
  struct Case {
    uint32_t (*validate)(const StringSpan*);
    std::string text;  // the bytes
    uint64_t length;   // bytes; kAll: all of text
    uint32_t valid;
  };
  const auto u16 = [](const std::u16string& units) { return AsBytes(units); };
  // Zero units are ordinary text in both encodings, and an empty source is valid. In the last case
  // 5 bytes hold the units a and 0xD800 and half of the b, so the text ends in a lone surrogate
  // and is invalid. In the case before it, the same length cuts the surrogate itself, which leaves
  // valid text.
  const Case cases[] = {
      {ValidateUtf8, "", kAll, 1},
      {ValidateUtf8, std::string("a\0b\0", 4), kAll, 1},
      {ValidateUtf8, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", kAll, 1},
      {ValidateUtf8, "\xC0\x80", kAll, 0},          // overlong zero
      {ValidateUtf8, "\xE0\x80\x80", kAll, 0},      // overlong
      {ValidateUtf8, "\xED\xA0\x80", kAll, 0},      // encoded surrogate
      {ValidateUtf8, "\xF4\x90\x80\x80", kAll, 0},  // above U+10FFFF
      {ValidateUtf8, "\x80", kAll, 0},              // lone continuation
      {ValidateUtf8, "\xE2\x82", kAll, 0},          // truncated
      {ValidateUtf8, "\xFF", kAll, 0},
      {ValidateUtf16, u16(u""), 0, 1},
      {ValidateUtf16, u16(u"x"), 1, 1},  // one byte is no unit: empty
      {ValidateUtf16, u16(std::u16string(u"a\0", 2)), 4, 1},
      {ValidateUtf16, u16(u"\U0001F600"), 4, 1},
      {ValidateUtf16, u16(u"\xD800"), 2, 0},
      {ValidateUtf16, u16(u"\xDC00\xD800"), 4, 0},
      // Length 5: the trailing byte (of the lone surrogate) is ignored.
      {ValidateUtf16, u16(u"ab\xD800"), 5, 1},
      {ValidateUtf16,
       u16(u"a\xD800"
           "b"),
       5, 0},
  };
  for (const Case& c : cases) {
    const StringSpan span{c.length == kAll ? c.text.size() : c.length, c.text.data()};
    EXPECT_EQ(c.validate(&span), c.valid) << (c.validate == ValidateUtf8 ? "UTF-8 " : "UTF-16 ")
                                          << Hex(c.text) << " length " << span.length;
  }
}

// The limits are checked before the text is read, so the pointer is never followed.
TEST_F(StringEncodingTest, SourcesBeyondTheConverterLimitsAreRefused) {
  static const char byte = 'x';
  // The UTF-8 limit is 0x7fffffff bytes, and this is one more. For UTF-16 the limit counts units:
  // 0x100000000 bytes are 0x80000000 units, again one too many.
  const StringSpan long8{0x80000000ull, &byte};
  const StringSpan long16{0x100000000ull, &byte};
  const StringSpan limit16{0xFFFFFFFFull + 2, &byte};  // 0x80000000 units and a spare byte
  StringObject* out = reinterpret_cast<StringObject*>(1);
  EXPECT_EQ(ConvertUtf8ToUtf16(0, &long8, &out, kTag), StatusOverflow);
  EXPECT_EQ(out, nullptr);
  // Set again, because the call before has left the pointer null and a missing write would go
  // unnoticed.
  out = reinterpret_cast<StringObject*>(1);
  EXPECT_EQ(ConvertUtf16ToUtf8(1, &long16, &out, kTag), StatusOverflow);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ConvertUtf16ToUtf8(1, &limit16, &out, kTag), StatusOverflow);
  // The validators have no status to return, so a source that is too long is reported as not
  // valid, and the overflow shows up in their trace message.
  EXPECT_EQ(ValidateUtf8(&long8), 0u);
  EXPECT_EQ(ValidateUtf16(&long16), 0u);
  EXPECT_EQ(
      EncodingMessages(),
      (std::vector<Message>{StatusMessageOf<trace::EncodingUtf8ToUtf16TooLong>(StatusOverflow),
                            StatusMessageOf<trace::EncodingUtf16ToUtf8TooLong>(StatusOverflow),
                            StatusMessageOf<trace::EncodingUtf16ToUtf8TooLong>(StatusOverflow),
                            StatusMessageOf<trace::EncodingValidateUtf8TooLong>(StatusOverflow),
                            StatusMessageOf<trace::EncodingValidateUtf16TooLong>(StatusOverflow)}));
}

// A UTF-16 text of n code units, each U+0800 (three bytes of UTF-8 for one unit), that costs one
// chunk of memory however long it is: the chunk is mapped again and again behind itself.
class RepeatedU0800 {
 public:
  // Every piece is mapped at a multiple of this size, so it has to be a multiple of the page size.
  // 2 MiB hold 1048576 units.
  static constexpr size_t kChunkBytes = size_t{2} << 20;
  static constexpr uint64_t kChunkUnits = kChunkBytes / 2;

  // The unit count is rounded up to whole chunks, so the text may be longer than asked for.
  // Callers have to use Bytes() for its real length.
  explicit RepeatedU0800(uint64_t units) : chunks_((units + kChunkUnits - 1) / kChunkUnits) {
    const int fd = memfd_create("ry-u0800", 0);
    // When a step of the setup fails, base_ stays null. The user of the class must check chars()
    // before reading.
    if (fd < 0 || ftruncate(fd, kChunkBytes) != 0) return;
    void* chunk = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (chunk != MAP_FAILED) {
      std::fill_n(static_cast<char16_t*>(chunk), kChunkUnits, u'\u0800');
      // The writable view is needed just for the fill. The data stays in the memory file, from
      // which the read-only views below take it.
      munmap(chunk, kChunkBytes);
      // Reserves one contiguous address range first. MAP_FIXED replaces whatever is mapped at its
      // address, so without the reservation the loop could overwrite foreign mappings.
      void* base =
          mmap(nullptr, Bytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      bool mapped = base != MAP_FAILED;
      for (size_t i = 0; mapped && i < chunks_; ++i) {
        // The file offset is 0 each time, so all pieces show the same physical pages.
        mapped = mmap(static_cast<char*>(base) + i * kChunkBytes, kChunkBytes, PROT_READ,
                      MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
      }
      if (mapped) {
        base_ = base;
      } else if (base != MAP_FAILED) {
        // Removes the whole range, including the pieces that were mapped before the failure.
        munmap(base, Bytes());
      }
    }
    // The mappings keep the memory file alive, so the descriptor is not needed any longer.
    close(fd);
  }
  ~RepeatedU0800() {
    if (base_ != nullptr) munmap(base_, Bytes());
  }
  // The destructor unmaps the range, so a copy would unmap it a second time.
  RepeatedU0800(const RepeatedU0800&) = delete;
  RepeatedU0800& operator=(const RepeatedU0800&) = delete;

  const void* chars() const { return base_; }
  size_t Bytes() const { return chunks_ * kChunkBytes; }

 private:
  size_t chunks_;
  void* base_ = nullptr;
};

// A source within the unit limit whose UTF-8 form would pass 0x7fffffff bytes: the converter's
// sizing pass refuses it with ERROR_ARITHMETIC_OVERFLOW, which comes back as its Win32 status.
TEST_F(StringEncodingTest, AResultBeyondTheConverterCountIsRefused) {
  // 0x7fffffff / 3 + 1 is 715827883 units, which rounds up to 683 chunks or 716177408 units. At
  // three bytes each that makes 2148532224 bytes, just above the limit of 2147483647.
  const RepeatedU0800 text(0x7fffffffull / 3 + 1);
  ASSERT_NE(text.chars(), nullptr);
  // Checked on the rounded length: the source must pass the unit limit, or the call would be
  // refused earlier and with another status.
  ASSERT_LE(text.Bytes() / 2, 0x7fffffffull);
  ASSERT_GT(text.Bytes() / 2 * 3, 0x7fffffffull);
  const StringSpan span{text.Bytes(), text.chars()};
  StringObject* out = reinterpret_cast<StringObject*>(1);
  const auto live = test::LiveStrings();
  EXPECT_EQ(ConvertUtf16ToUtf8(kConvertLenient, &span, &out, kTag),
            StatusFromWin32Error(platform::ERROR_ARITHMETIC_OVERFLOW));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(test::LiveStrings(), live);
  // The message has the same number as a strict UTF-16 failure. The error in its payload tells the
  // two apart.
  EXPECT_EQ(EncodingMessages(),
            (std::vector<Message>{
                {Component::Encoding, 42, {test::U32Bytes(platform::ERROR_ARITHMETIC_OVERFLOW)}}}));
}

// A result that cannot be created leaves out null and nothing alive, after the creation's own
// message and the conversion's.
TEST_F(StringEncodingTest, FailedResultCreation) {
  struct Case {
    const char* what;
    // A function rather than a finished outcome, so that the conversion runs after the failure has
    // been armed.
    Outcome (*convert)();
    std::vector<Message> messages;
  };
  // An empty source has its own message for a failed creation, so each direction is tried with and
  // without text.
  const Case cases[] = {
      {"empty to UTF-16",
       [] { return ToUtf16(0, ""); },
       {StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::EncodingUtf8ToUtf16EmptyFailed>(StatusOutOfMemory)}},
      {"to UTF-16",
       [] { return ToUtf16(0, "abc"); },
       {StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::EncodingUtf8ToUtf16CreateFailed>(StatusOutOfMemory)}},
      {"empty to UTF-8",
       [] { return ToUtf8(0, u""); },
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::EncodingUtf16ToUtf8EmptyFailed>(StatusOutOfMemory)}},
      {"to UTF-8",
       [] { return ToUtf8(0, u"abc"); },
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::EncodingUtf16ToUtf8CreateFailed>(StatusOutOfMemory)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    const auto live = test::LiveStrings();
    // Armed last, after the messages are cleared and the live strings counted, so that the failure
    // meets the conversion.
    platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(c.convert().status, StatusOutOfMemory);
    EXPECT_EQ(test::LiveStrings(), live);
    EXPECT_EQ(Messages({Component::String, Component::Encoding}), c.messages);
  }
}

// Random text biased toward the sequences where converters go wrong.
class TextMaker {
 public:
  explicit TextMaker(uint32_t seed) : rng_(seed) {}

  std::string Utf8() {
    std::string s;
    // Up to 15 pieces, and possibly none, so the empty text occurs too. Neighbouring pieces can
    // combine, for example a truncated character with a following continuation byte, so the maker
    // does not know whether its text is well formed. That is left to ICU.
    const uint32_t pieces = Below(16);
    for (uint32_t p = 0; p < pieces; ++p) {
      switch (Below(8)) {
        case 0:  // ASCII, zero bytes included
          s.push_back(static_cast<char>(Below(0x80)));
          break;
        case 1:
        case 2: {  // a well-formed character of any length
          // One range is picked first and then a value in it, so short and long forms come up
          // equally often. The gap between 0xD7FF and 0xE000 leaves out the surrogates.
          static const uint32_t kRanges[][2] = {
              {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
          const auto& r = kRanges[Below(4)];
          AppendUtf8(&s, r[0] + Below(r[1] - r[0] + 1));
          break;
        }
        case 3: {  // a truncated character
          std::string c;
          // Starting at 0x800 gives characters of three or four bytes, so there is something to
          // cut. Of a three-byte character, 1 + Below(2) keeps one or two bytes.
          AppendUtf8(&c, 0x800 + Below(0x10FFFF - 0x800));
          s += c.substr(0, 1 + Below(static_cast<uint32_t>(c.size()) - 1));
          break;
        }
        case 4: {  // lead bytes that never start a well-formed sequence, and their followers
          static const uint8_t kBad[] = {0xC0, 0xC1, 0xF5, 0xF8, 0xFE, 0xFF, 0x80, 0xBF};
          s.push_back(static_cast<char>(kBad[Below(sizeof kBad)]));
          break;
        }
        case 5: {  // the edges of the second byte: overlongs, surrogates, above U+10FFFF
          // After these leads part of the range 80 to BF is forbidden: below A0 after E0, above 9F
          // after ED, below 90 after F0 and above 8F after F4. The random second byte falls on
          // both sides of each edge.
          static const uint8_t kLeads[] = {0xE0, 0xED, 0xF0, 0xF4};
          s.push_back(static_cast<char>(kLeads[Below(4)]));
          s.push_back(static_cast<char>(0x80 + Below(0x40)));
          if (Below(2)) s.push_back(static_cast<char>(0x80 + Below(0x40)));
          break;
        }
        default:  // any byte
          s.push_back(static_cast<char>(Below(256)));
      }
    }
    return s;
  }

  std::u16string Utf16() {
    std::u16string s;
    const uint32_t units = Below(16);
    for (uint32_t u = 0; u < units; ++u) {
      switch (Below(4)) {
        case 0:
          s.push_back(static_cast<char16_t>(0xD800 + Below(0x800)));  // any surrogate
          break;
        case 1:
          // Adds two units in one round, so a text can reach 30 units.
          s.push_back(static_cast<char16_t>(0xD800 + Below(0x400)));  // a pair
          s.push_back(static_cast<char16_t>(0xDC00 + Below(0x400)));
          break;
        case 2: s.push_back(static_cast<char16_t>(Below(0x80))); break;
        default: s.push_back(static_cast<char16_t>(Below(0x10000)));
      }
    }
    return s;
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

  static void AppendUtf8(std::string* s, uint32_t cp) {
    // Surrogates have no well-formed UTF-8, so they are turned into U+FFFD, which also takes three
    // bytes.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // U+00E9 gives C0 | 3 = C3 here and 80 | 29 = A9 on the next line. The shift binds tighter
      // than the or.
      s->push_back(static_cast<char>(0xC0 | cp >> 6));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s->push_back(static_cast<char>(0xE0 | cp >> 12));
      s->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s->push_back(static_cast<char>(0xF0 | cp >> 18));
      s->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::mt19937 rng_;
};

// ICU's view of a text: strict acceptance, and the lenient result with U+FFFD substitution.
struct IcuResult {
  bool well_formed;
  std::string lenient;  // raw bytes of the lenient output
};

IcuResult IcuToUtf16(const std::string& in) {
  IcuResult r{};
  // A byte of UTF-8 yields at most one unit, even with substitution, so the buffer suffices. The
  // extra unit leaves room for the terminator and keeps an empty text from giving a buffer of size
  // 0.
  std::u16string out(in.size() * 2 + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                static_cast<int32_t>(in.size()), &error);
  r.well_formed = U_SUCCESS(error);
  // ICU functions return at once when they are handed a failure code, so the result of the strict
  // call has to be reset.
  error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                       static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(length);
  r.lenient = AsBytes(out);
  return r;
}

IcuResult IcuToUtf8(const std::u16string& in) {
  IcuResult r{};
  // A single unit needs at most three bytes, and a surrogate pair needs four for its two units, so
  // a strict failure comes from the text and not from lack of room.
  std::string out(in.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
              static_cast<int32_t>(in.size()), &error);
  r.well_formed = U_SUCCESS(error);
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                     static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(length);
  r.lenient = out;
  return r;
}

IcuResult Icu(const std::string& in) {
  return IcuToUtf16(in);
}
IcuResult Icu(const std::u16string& in) {
  return IcuToUtf8(in);
}
// The unnamed second parameter carries no value. Its type selects the overload, so the template
// below can ask for a text by code unit.
std::string Make(TextMaker& maker, char) {
  return maker.Utf8();
}
std::u16string Make(TextMaker& maker, char16_t) {
  return maker.Utf16();
}

// Random texts out of the encoding of Char: strict and lenient conversion, and validation,
// agree with ICU.
template <typename Char>
void ExpectConversionsMatchIcu(uint32_t seed) {
  TextMaker maker(seed);
  for (int i = 0; i < 5000; ++i) {
    const std::basic_string<Char> in = Make(maker, Char{});
    SCOPED_TRACE(Hex(in));
    const IcuResult icu = Icu(in);
    const Outcome strict = Convert(0, in);
    EXPECT_EQ(strict.status, icu.well_formed ? StatusSuccess : kNoTranslation);
    if (icu.well_formed) {
      // Well-formed text needs no substitution, so ICU's lenient output is also the right answer
      // for the strict conversion.
      EXPECT_EQ(strict.bytes, icu.lenient);
    }
    const StringSpan span{in.size() * sizeof(Char), in.data()};
    EXPECT_EQ(Direction<Char>::Validate(&span), icu.well_formed ? 1u : 0u);
    const Outcome lenient = Convert(kConvertLenient, in);
    EXPECT_EQ(lenient.status, StatusSuccess);
    EXPECT_EQ(lenient.bytes, icu.lenient);
    // Stops at the first text that disagrees, so the report shows one input in hex and not
    // thousands.
    if (testing::Test::HasFailure()) break;
  }
}

TEST_F(StringEncodingTest, Utf8ToUtf16MatchesIcu) {
  // The fixed seed repeats the same texts on each run with a given standard library, so a failure
  // can be reproduced.
  ExpectConversionsMatchIcu<char>(0x1c0ffee8);
}

TEST_F(StringEncodingTest, Utf16ToUtf8MatchesIcu) {
  ExpectConversionsMatchIcu<char16_t>(0x16c0ffee);
}

}  // namespace
}  // namespace ry
