#include "strings/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "runtime/objects.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry {
namespace {

using test::BareMessageOf;
using test::Message;
using test::StatusMessageOf;
using trace::Component;

constexpr AllocTag kTag = MakeAllocTag("TF00");

// The two encodings of the formatted appends, so that each behaviour is checked in both.
struct Utf8Format {
  using Char = char;
  static constexpr uint64_t kUnit = 1;
  static constexpr auto Init = &InitStringBuilderUtf8;
  static constexpr auto Append = &AppendStringUtf8;
  template <typename... A>
  static Status Format(StringBuilder* b, const Char* format, A... args) {
    return AppendFormattedUtf8(b, format, args...);
  }
  using CreateFailed = trace::StringCreateUtf8Failed;
  using BuilderGrowFailed = trace::StringBuilderGrowUtf8Failed;
  using MeasureFailed = trace::EncodingFormatUtf8MeasureFailed;
  using Overflow = trace::EncodingFormatUtf8Overflow;
  using GrowFailed = trace::EncodingFormatUtf8GrowFailed;
  using WriteFailed = trace::EncodingFormatUtf8WriteFailed;
};
struct Utf16Format {
  using Char = char16_t;
  static constexpr uint64_t kUnit = 2;
  static constexpr auto Init = &InitStringBuilderUtf16;
  static constexpr auto Append = &AppendStringUtf16;
  template <typename... A>
  static Status Format(StringBuilder* b, const Char* format, A... args) {
    return AppendFormattedUtf16(b, format, args...);
  }
  using CreateFailed = trace::StringCreateUtf16Failed;
  using BuilderGrowFailed = trace::StringBuilderGrowUtf16Failed;
  using MeasureFailed = trace::EncodingFormatUtf16MeasureFailed;
  using Overflow = trace::EncodingFormatUtf16Overflow;
  using GrowFailed = trace::EncodingFormatUtf16GrowFailed;
  using WriteFailed = trace::EncodingFormatUtf16WriteFailed;
};

// ASCII text in the code unit of either encoding.
template <typename Char>
std::basic_string<Char> Text(const char* ascii) {
  return std::basic_string<Char>(ascii, ascii + std::strlen(ascii));
}

class StringFormatTest : public test::StringsTest {
 protected:
  void TearDown() override {
    ReleaseBuilders();
    StringsTest::TearDown();
  }
  void ReleaseBuilders() {
    for (StringBuilder& b : builders_) {
      if (b.capacity != 0) ReleaseStringBuilderUtf8(&b);
    }
  }
  // A builder of encoding E, of capacity bytes, already holding text; one per encoding.
  template <typename E>
  StringBuilder* Builder(uint64_t capacity, const std::basic_string<typename E::Char>& text) {
    StringBuilder& b = builders_[E::kUnit - 1];
    if (b.capacity != 0) ReleaseStringBuilderUtf8(&b);
    EXPECT_EQ(E::Init(&b, capacity, kTag), StatusSuccess);
    const StringSpan span{text.size() * E::kUnit, text.data()};
    EXPECT_EQ(E::Append(&b, &span), StatusSuccess);
    EXPECT_EQ(b.capacity, capacity);
    ClearMessages();
    return &b;
  }
  StringBuilder* Utf8(uint64_t capacity, const std::string& text) {
    return Builder<Utf8Format>(capacity, text);
  }
  StringBuilder* Utf16(uint64_t capacity, const std::u16string& text) {
    return Builder<Utf16Format>(capacity, text);
  }
  std::vector<Message> FormatMessages() const {
    return Messages({Component::String, Component::Encoding});
  }

 private:
  StringBuilder builders_[2] = {};
};

// The text and terminator of a builder, and zeros behind them up to the capacity.
template <typename Char>
void ExpectUnits(const StringBuilder* b, const std::basic_string<Char>& text) {
  const auto* units = static_cast<const Char*>(b->buffer->text.chars);
  EXPECT_EQ(std::basic_string<Char>(units, b->buffer->text.length / sizeof(Char)), text);
  for (uint64_t i = text.size(); i <= b->capacity / sizeof(Char); ++i) ASSERT_EQ(units[i], 0) << i;
}
void ExpectText(const StringBuilder* b, const std::string& text) {
  ExpectUnits(b, text);
}
void ExpectText(const StringBuilder* b, const std::u16string& text) {
  ExpectUnits(b, text);
}

TEST_F(StringFormatTest, VersionNumbersFitAFreshBuilder) {
  StringBuilder* b = Utf8(10, "");
  StringObject* buffer = b->buffer;
  ASSERT_EQ(AppendFormattedUtf8(b, "%u.%u.%u.%u", 1u, 2u, 3u, 4u), StatusSuccess);
  EXPECT_EQ(b->capacity, 10u);
  EXPECT_EQ(b->buffer, buffer);
  ExpectText(b, "1.2.3.4");
  EXPECT_EQ(FormatMessages(), std::vector<Message>{});
}

// Growth happens once, to what the measuring pass asked for or to twice the capacity.
TEST_F(StringFormatTest, GrowsOnceWhenTheOutputDoesNotFit) {
  struct Case {
    const char* held;
    const char* format;
    const char* argument;
    uint64_t capacity;
    bool grown;
  };
  const Case cases[] = {
      {"12345", "%s", "0123456789", 20, true},            // 15 in 10: twice the capacity
      {"12345", "%s", "0123456789ABCDEFGHIJ", 25, true},  // 25 in 10: what is needed
      {"1234", "%s", "abcdef", 10, false},                // exactly fills the room
      {"1234", "<%s>", "abcd", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " + " + c.argument);
    StringBuilder* b = Utf8(10, c.held);
    StringObject* buffer = b->buffer;
    ASSERT_EQ(AppendFormattedUtf8(b, c.format, c.argument), StatusSuccess);
    EXPECT_EQ(b->capacity, c.capacity);
    EXPECT_EQ(b->buffer != buffer, c.grown);
    char expected[64];
    std::snprintf(expected, sizeof expected, c.format, c.argument);
    ExpectText(b, std::string(c.held) + expected);
    ReleaseStringBuilderUtf8(b);
  }
}

// UTF-16 output is counted in code units: n characters add 2n bytes.
TEST_F(StringFormatTest, Utf16AppendsCountCodeUnits) {
  StringBuilder* b = Utf16(10, u"");
  ASSERT_EQ(AppendFormattedUtf16(b, u"%hs", "abc"), StatusSuccess);
  EXPECT_EQ(b->buffer->text.length, 6u);
  ASSERT_EQ(AppendFormattedUtf16(b, u"%s|%u", u"\U0001F600", 42u), StatusSuccess);
  EXPECT_EQ(b->buffer->text.length, 6u + 2 * 5);
  EXPECT_EQ(b->capacity, 20u);
  ExpectText(b, u"abc\U0001F600|42");
  ASSERT_EQ(AppendFormattedUtf16(b, u"%02x", 0xEFu), StatusSuccess);  // exactly fills
  EXPECT_EQ(b->capacity, 20u);
  ExpectText(b, u"abc\U0001F600|42ef");
}

// The host's own directives in an 8-bit format: %ls takes UTF-16, %hs 8-bit text.
TEST_F(StringFormatTest, HostDirectivesInAnEightBitFormat) {
  StringBuilder* b = Utf8(10, "");
  ASSERT_EQ(AppendFormattedUtf8(b, "Loaded %ls plugin (%hs): 0x%016llX", u"r\u00E9con", "1.2",
                                0x8300080000000459ull),
            StatusSuccess);
  ExpectText(b,
             "Loaded r\xC3\xA9"
             "con plugin (1.2): 0x8300080000000459");
}

template <typename E>
class FormatInBothEncodingsTest : public StringFormatTest {
 protected:
  StringBuilder* Builder(uint64_t capacity, const std::basic_string<typename E::Char>& text) {
    return StringFormatTest::Builder<E>(capacity, text);
  }
};

using Encodings = testing::Types<Utf8Format, Utf16Format>;
TYPED_TEST_SUITE(FormatInBothEncodingsTest, Encodings);

TYPED_TEST(FormatInBothEncodingsTest, NothingToAppendLeavesEvenAFullBuilderUngrown) {
  using E = TypeParam;
  using Char = typename E::Char;
  const auto full = Text<Char>("0123456789").substr(0, 10 / E::kUnit);
  StringBuilder* b = this->Builder(10, full);
  StringObject* buffer = b->buffer;
  EXPECT_EQ(E::Format(b, Text<Char>("").c_str()), StatusSuccess);
  EXPECT_EQ(E::Format(b, Text<Char>("%s").c_str(), Text<Char>("").c_str()), StatusSuccess);
  EXPECT_EQ(E::Format(b, Text<Char>("%hs%.0s").c_str(), "", Text<Char>("skipped").c_str()),
            StatusSuccess);
  EXPECT_EQ(b->capacity, 10u);
  EXPECT_EQ(b->buffer, buffer);
  ExpectText(b, full);
  EXPECT_EQ(this->FormatMessages(), std::vector<Message>{});
}

// Formats come from plugins: the formatter refuses %n and whatever it does not know, and the
// builder stays as it was.
TYPED_TEST(FormatInBothEncodingsTest, RejectedFormatsLeaveTheBuilderUnchanged) {
  using E = TypeParam;
  using Char = typename E::Char;
  int written = 0;
  for (const char* format : {"%n", "abc%n", "x%n", "%y", "%1$u", "%"}) {
    SCOPED_TRACE(format);
    StringBuilder* b = this->Builder(10, Text<Char>("keep"));
    StringObject* buffer = b->buffer;
    EXPECT_EQ(E::Format(b, Text<Char>(format).c_str(), &written), StatusInvalidArgument);
    EXPECT_EQ(b->buffer, buffer);
    ExpectText(b, Text<Char>("keep"));
    EXPECT_EQ(this->FormatMessages(),
              std::vector<Message>{BareMessageOf<typename E::MeasureFailed>()});
  }
  EXPECT_EQ(written, 0);
}

TYPED_TEST(FormatInBothEncodingsTest, FailedGrowthKeepsTheText) {
  using E = TypeParam;
  using Char = typename E::Char;
  for (const char* argument : {"does not fit", "no room"}) {
    SCOPED_TRACE(argument);
    StringBuilder* b = this->Builder(10, Text<Char>("held"));
    StringObject* buffer = b->buffer;
    platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(E::Format(b, Text<Char>("%s").c_str(), Text<Char>(argument).c_str()),
              StatusOutOfMemory);
    EXPECT_EQ(b->buffer, buffer);
    EXPECT_EQ(b->capacity, 10u);
    ExpectText(b, Text<Char>("held"));
    EXPECT_EQ(
        this->FormatMessages(),
        (std::vector<Message>{StatusMessageOf<typename E::CreateFailed>(StatusOutOfMemory),
                              StatusMessageOf<typename E::BuilderGrowFailed>(StatusOutOfMemory),
                              StatusMessageOf<typename E::GrowFailed>(StatusOutOfMemory)}));
  }
}

// Without a growth the writing pass reads the builder's text while it writes behind it: "%s%s"
// of the builder's own text then produces more than the measuring pass counted. The append
// fails, the free room is zero again and the builder goes on as before.
TYPED_TEST(FormatInBothEncodingsTest,
           AWritingPassThatOutgrowsTheMeasureFailsAndLeavesTheBuilderUsable) {
  using E = TypeParam;
  using Char = typename E::Char;
  StringBuilder* b = this->Builder(10 * E::kUnit, Text<Char>("abc"));
  StringObject* buffer = b->buffer;
  const Char* held = static_cast<const Char*>(buffer->text.chars);
  EXPECT_EQ(E::Format(b, Text<Char>("%s%s").c_str(), held, held), StatusFormatInsufficientBuffer);
  EXPECT_EQ(b->buffer, buffer);
  EXPECT_EQ(b->capacity, 10 * E::kUnit);
  ExpectText(b, Text<Char>("abc"));
  EXPECT_EQ(this->FormatMessages(), (std::vector<Message>{StatusMessageOf<typename E::WriteFailed>(
                                        StatusFormatInsufficientBuffer)}));
  ASSERT_EQ(E::Format(b, Text<Char>("%s|%u").c_str(), Text<Char>("de").c_str(), 7u), StatusSuccess);
  ExpectText(b, Text<Char>("abcde|7"));
  const auto more = Text<Char>("xyz");
  const StringSpan span{more.size() * E::kUnit, more.data()};
  ASSERT_EQ(E::Append(b, &span), StatusSuccess);
  ExpectText(b, Text<Char>("abcde|7xyz"));
}

// Limits that real buffers cannot reach are driven by raising the builder's fields by hand;
// on these paths nothing is written beyond the text's current end.
TYPED_TEST(FormatInBothEncodingsTest, LengthOverflowAndRoomBeyondTheFormatterLimitFail) {
  using E = TypeParam;
  using Char = typename E::Char;
  StringBuilder* b = this->Builder(10, Text<Char>("ab"));
  const uint64_t length = b->buffer->text.length;
  const uint64_t near_end = ~uint64_t{0} - (2 * E::kUnit - 1);
  b->buffer->text.length = near_end;
  EXPECT_EQ(E::Format(b, Text<Char>("%s").c_str(), Text<Char>("xyz").c_str()), StatusOverflow);
  EXPECT_EQ(b->buffer->text.length, near_end);
  b->buffer->text.length = length;

  b->capacity = E::kUnit * (0x7ffffffeull + 1) + length;  // room of 0x7fffffff code units
  EXPECT_EQ(E::Format(b, Text<Char>("%s").c_str(), Text<Char>("xyz").c_str()),
            StatusFormatInvalidArgument);
  EXPECT_EQ(b->buffer->text.length, length);
  b->capacity = 10;
  ExpectText(b, Text<Char>("ab"));
  EXPECT_EQ(this->FormatMessages(),
            (std::vector<Message>{
                StatusMessageOf<typename E::Overflow>(StatusOverflow),
                StatusMessageOf<typename E::WriteFailed>(StatusFormatInvalidArgument)}));
}

// Arguments and formats may be the builder's own text. When the append grows the builder, the
// writing pass still reads them from the buffer they were taken from (kept until the pass ends),
// so the result is the text the caller meant; ASan sees any read of a released buffer.
TYPED_TEST(FormatInBothEncodingsTest, TextFromTheBuilderItselfSurvivesTheGrowth) {
  using E = TypeParam;
  using Char = typename E::Char;
  const auto live = test::LiveStrings();
  {
    // "0123456789" (UTF-8) or "01234" (UTF-16): all 10 bytes of the capacity.
    const auto held = Text<Char>("0123456789").substr(0, 10 / E::kUnit);
    StringBuilder* b = this->Builder(10, held);
    EXPECT_EQ(E::Format(b, Text<Char>("[%s]").c_str(), b->buffer->text.chars), StatusSuccess);
    EXPECT_EQ(b->capacity, (2 * held.size() + 2) * E::kUnit);
    ExpectText(b, held + Text<Char>("[") + held + Text<Char>("]"));
  }
  {
    // "abcdefgh" (UTF-8) or "abcd" (UTF-16): 8 of the 10 bytes.
    const auto text = Text<Char>("abcdefgh").substr(0, 8 / E::kUnit);
    StringBuilder* b = this->Builder(10, text);
    const Char* held = static_cast<const Char*>(b->buffer->text.chars);
    EXPECT_EQ(E::Format(b, Text<Char>("%s%s").c_str(), held, held), StatusSuccess);
    ExpectText(b, text + text + text);
  }
  // The format itself is the builder's text.
  const struct {
    const char* format;
    unsigned number;
    const char* tail;
    const char* expected;
  } formats[] = {
      {"<%u|%s>", 1234567u, "tail", "<%u|%s><1234567|tail>"},
      {"%u|%s", 98765u, "end", "%u|%s98765|end"},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    StringBuilder* b = this->Builder(10 * E::kUnit, Text<Char>(f.format));
    EXPECT_EQ(E::Format(b, static_cast<const Char*>(b->buffer->text.chars), f.number,
                        Text<Char>(f.tail).c_str()),
              StatusSuccess);
    ExpectText(b, Text<Char>(f.expected));
  }
  EXPECT_EQ(this->FormatMessages(), std::vector<Message>{});
  this->ReleaseBuilders();
  EXPECT_EQ(test::LiveStrings(), live);  // every old buffer went once its pass was done
}

}  // namespace
}  // namespace ry
