#include "strings/format.h"

#include <gtest/gtest.h>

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

class StringFormatTest : public test::StringsTest {
 protected:
  void TearDown() override {
    if (b8_.capacity != 0) ReleaseStringBuilderUtf8(&b8_);
    if (b16_.capacity != 0) ReleaseStringBuilderUtf16(&b16_);
    StringsTest::TearDown();
  }
  // A UTF-8 builder of capacity already holding text.
  StringBuilder* Utf8(uint64_t capacity, const std::string& text) {
    EXPECT_EQ(InitStringBuilderUtf8(&b8_, capacity, kTag), StatusSuccess);
    const StringSpan span{text.size(), text.data()};
    EXPECT_EQ(AppendStringUtf8(&b8_, &span), StatusSuccess);
    EXPECT_EQ(b8_.capacity, capacity);
    ClearMessages();
    return &b8_;
  }
  StringBuilder* Utf16(uint64_t capacity, const std::u16string& text) {
    EXPECT_EQ(InitStringBuilderUtf16(&b16_, capacity, kTag), StatusSuccess);
    const StringSpan span{text.size() * 2, text.data()};
    EXPECT_EQ(AppendStringUtf16(&b16_, &span), StatusSuccess);
    EXPECT_EQ(b16_.capacity, capacity);
    ClearMessages();
    return &b16_;
  }
  std::vector<Message> FormatMessages() const {
    return Messages({Component::String, Component::Encoding});
  }

  StringBuilder b8_{};
  StringBuilder b16_{};
};

// The text and terminator of a builder, and zeros behind them up to the capacity.
void ExpectText(const StringBuilder* b, const std::string& text) {
  EXPECT_EQ(test::Bytes(b->buffer), text);
  const auto* chars = static_cast<const uint8_t*>(b->buffer->text.chars);
  for (uint64_t i = text.size(); i <= b->capacity; ++i) ASSERT_EQ(chars[i], 0) << i;
}
void ExpectText(const StringBuilder* b, const std::u16string& text) {
  EXPECT_EQ(test::Units(b->buffer), text);
  const auto* units = static_cast<const char16_t*>(b->buffer->text.chars);
  for (uint64_t i = text.size(); i <= b->capacity / 2; ++i) ASSERT_EQ(units[i], 0) << i;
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

TEST_F(StringFormatTest, NothingToAppendLeavesEvenAFullBuilderUngrown) {
  StringBuilder* b = Utf8(10, "0123456789");
  StringObject* buffer = b->buffer;
  EXPECT_EQ(AppendFormattedUtf8(b, ""), StatusSuccess);
  EXPECT_EQ(AppendFormattedUtf8(b, "%s", ""), StatusSuccess);
  EXPECT_EQ(AppendFormattedUtf8(b, "%hs%.0s", "", "skipped"), StatusSuccess);
  EXPECT_EQ(b->capacity, 10u);
  EXPECT_EQ(b->buffer, buffer);
  ExpectText(b, "0123456789");

  StringBuilder* w = Utf16(10, u"01234");
  buffer = w->buffer;
  EXPECT_EQ(AppendFormattedUtf16(w, u""), StatusSuccess);
  EXPECT_EQ(AppendFormattedUtf16(w, u"%s", u""), StatusSuccess);
  EXPECT_EQ(w->capacity, 10u);
  EXPECT_EQ(w->buffer, buffer);
  ExpectText(w, u"01234");
  EXPECT_EQ(FormatMessages(), std::vector<Message>{});
}

// Formats come from plugins: the formatter refuses %n and whatever it does not know, and the
// builder stays as it was.
TEST_F(StringFormatTest, RejectedFormatsLeaveTheBuilderUnchanged) {
  int written = 0;
  const struct { const char* format; } formats8[] = {{"%n"}, {"abc%n"}, {"%y"}, {"%1$u"}, {"%"}};
  for (const auto& f : formats8) {
    SCOPED_TRACE(f.format);
    StringBuilder* b = Utf8(10, "keep");
    StringObject* buffer = b->buffer;
    EXPECT_EQ(AppendFormattedUtf8(b, f.format, &written), StatusInvalidArgument);
    EXPECT_EQ(b->buffer, buffer);
    ExpectText(b, "keep");
    EXPECT_EQ(FormatMessages(),
              std::vector<Message>{BareMessageOf<trace::EncodingFormatUtf8MeasureFailed>()});
    ReleaseStringBuilderUtf8(b);
  }
  const struct { const char16_t* format; } formats16[] = {{u"%n"}, {u"x%n"}, {u"%y"}};
  for (const auto& f : formats16) {
    StringBuilder* b = Utf16(10, u"keep");
    EXPECT_EQ(AppendFormattedUtf16(b, f.format, &written), StatusInvalidArgument);
    ExpectText(b, u"keep");
    EXPECT_EQ(FormatMessages(),
              std::vector<Message>{BareMessageOf<trace::EncodingFormatUtf16MeasureFailed>()});
    ReleaseStringBuilderUtf16(b);
  }
  EXPECT_EQ(written, 0);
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

TEST_F(StringFormatTest, FailedGrowthKeepsTheText) {
  StringBuilder* b = Utf8(10, "held");
  StringObject* buffer = b->buffer;
  platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(AppendFormattedUtf8(b, "%s", "does not fit"), StatusOutOfMemory);
  EXPECT_EQ(b->buffer, buffer);
  EXPECT_EQ(b->capacity, 10u);
  ExpectText(b, "held");
  EXPECT_EQ(FormatMessages(),
            (std::vector<Message>{
                StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
                StatusMessageOf<trace::StringBuilderGrowUtf8Failed>(StatusOutOfMemory),
                StatusMessageOf<trace::EncodingFormatUtf8GrowFailed>(StatusOutOfMemory)}));

  StringBuilder* w = Utf16(10, u"held");
  platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(AppendFormattedUtf16(w, u"%s", u"no room"), StatusOutOfMemory);
  ExpectText(w, u"held");
  EXPECT_EQ(FormatMessages(),
            (std::vector<Message>{
                StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
                StatusMessageOf<trace::StringBuilderGrowUtf16Failed>(StatusOutOfMemory),
                StatusMessageOf<trace::EncodingFormatUtf16GrowFailed>(StatusOutOfMemory)}));
}

// Arguments and formats may be the builder's own text. When the append grows the builder, the
// writing pass still reads them from the buffer they were taken from (kept until the pass ends),
// so the result is the text the caller meant; ASan sees any read of a released buffer.
TEST_F(StringFormatTest, TextFromTheBuilderItselfSurvivesTheGrowth) {
  const auto live = test::LiveStrings();
  {
    StringBuilder* b = Utf8(10, "0123456789");
    EXPECT_EQ(AppendFormattedUtf8(b, "[%s]", b->buffer->text.chars), StatusSuccess);
    EXPECT_EQ(b->capacity, 22u);
    ExpectText(b, "0123456789[0123456789]");
    ReleaseStringBuilderUtf8(b);
  }
  {
    StringBuilder* b = Utf8(10, "abcdefgh");
    const char* held = static_cast<const char*>(b->buffer->text.chars);
    EXPECT_EQ(AppendFormattedUtf8(b, "%s%s", held, held), StatusSuccess);
    ExpectText(b, "abcdefghabcdefghabcdefgh");
    ReleaseStringBuilderUtf8(b);
  }
  {
    StringBuilder* b = Utf8(10, "<%u|%s>");
    EXPECT_EQ(
        AppendFormattedUtf8(b, static_cast<const char*>(b->buffer->text.chars), 1234567u, "tail"),
        StatusSuccess);
    ExpectText(b, "<%u|%s><1234567|tail>");
    ReleaseStringBuilderUtf8(b);
  }
  {
    StringBuilder* w = Utf16(10, u"01234");
    EXPECT_EQ(AppendFormattedUtf16(w, u"[%s]", w->buffer->text.chars), StatusSuccess);
    EXPECT_EQ(w->capacity, 24u);
    ExpectText(w, u"01234[01234]");
    ReleaseStringBuilderUtf16(w);
  }
  {
    StringBuilder* w = Utf16(10, u"%u|%s");
    EXPECT_EQ(AppendFormattedUtf16(w, static_cast<const char16_t*>(w->buffer->text.chars), 98765u,
                                   u"end"),
              StatusSuccess);
    ExpectText(w, u"%u|%s98765|end");
    ReleaseStringBuilderUtf16(w);
  }
  EXPECT_EQ(FormatMessages(), std::vector<Message>{});
  EXPECT_EQ(test::LiveStrings(), live);  // every old buffer went once its pass was done
}

// Without a growth the writing pass reads the builder's text while it writes behind it: "%s%s"
// of the builder's own text then produces more than the measuring pass counted. The append
// fails, the free room is zero again and the builder goes on as before.
TEST_F(StringFormatTest, AWritingPassThatOutgrowsTheMeasureFailsAndLeavesTheBuilderUsable) {
  StringBuilder* b = Utf8(10, "abc");
  StringObject* buffer = b->buffer;
  const char* held = static_cast<const char*>(buffer->text.chars);
  EXPECT_EQ(AppendFormattedUtf8(b, "%s%s", held, held), StatusFormatInsufficientBuffer);
  EXPECT_EQ(b->buffer, buffer);
  EXPECT_EQ(b->capacity, 10u);
  ExpectText(b, "abc");
  EXPECT_EQ(FormatMessages(),
            (std::vector<Message>{StatusMessageOf<trace::EncodingFormatUtf8WriteFailed>(
                StatusFormatInsufficientBuffer)}));
  ASSERT_EQ(AppendFormattedUtf8(b, "%s|%u", "de", 7u), StatusSuccess);
  const StringSpan more{3, "xyz"};
  ASSERT_EQ(AppendStringUtf8(b, &more), StatusSuccess);
  ExpectText(b, "abcde|7xyz");

  StringBuilder* w = Utf16(20, u"abc");
  const char16_t* units = static_cast<const char16_t*>(w->buffer->text.chars);
  EXPECT_EQ(AppendFormattedUtf16(w, u"%s%s", units, units), StatusFormatInsufficientBuffer);
  EXPECT_EQ(w->capacity, 20u);
  ExpectText(w, u"abc");
  EXPECT_EQ(FormatMessages(),
            (std::vector<Message>{StatusMessageOf<trace::EncodingFormatUtf16WriteFailed>(
                StatusFormatInsufficientBuffer)}));
  ASSERT_EQ(AppendFormattedUtf16(w, u"%s%u", u"de", 7u), StatusSuccess);
  ExpectText(w, u"abcde7");
}

// Limits that real buffers cannot reach are driven by raising the builder's fields by hand;
// on these paths nothing is written beyond the text's current end.
TEST_F(StringFormatTest, LengthOverflowAndRoomBeyondTheFormatterLimitFail) {
  StringBuilder* b = Utf8(10, "ab");
  b->buffer->text.length = ~uint64_t{0} - 1;
  EXPECT_EQ(AppendFormattedUtf8(b, "%s", "xyz"), StatusOverflow);
  EXPECT_EQ(b->buffer->text.length, ~uint64_t{0} - 1);
  b->buffer->text.length = 2;

  b->capacity = 0x7ffffffeull + 3;  // room of 0x7fffffff
  EXPECT_EQ(AppendFormattedUtf8(b, "%s", "xyz"), StatusFormatInvalidArgument);
  EXPECT_EQ(b->buffer->text.length, 2u);
  b->capacity = 10;
  ExpectText(b, "ab");
  EXPECT_EQ(
      FormatMessages(),
      (std::vector<Message>{
          StatusMessageOf<trace::EncodingFormatUtf8Overflow>(StatusOverflow),
          StatusMessageOf<trace::EncodingFormatUtf8WriteFailed>(StatusFormatInvalidArgument)}));

  StringBuilder* w = Utf16(10, u"ab");
  w->buffer->text.length = ~uint64_t{0} - 3;
  EXPECT_EQ(AppendFormattedUtf16(w, u"%s", u"xyz"), StatusOverflow);
  w->buffer->text.length = 4;
  w->capacity = 2 * (0x7ffffffeull + 1) + 4;  // room of 0x7fffffff code units
  EXPECT_EQ(AppendFormattedUtf16(w, u"%s", u"xyz"), StatusFormatInvalidArgument);
  w->capacity = 10;
  ExpectText(w, u"ab");

  EXPECT_EQ(
      FormatMessages(),
      (std::vector<Message>{
          StatusMessageOf<trace::EncodingFormatUtf16Overflow>(StatusOverflow),
          StatusMessageOf<trace::EncodingFormatUtf16WriteFailed>(StatusFormatInvalidArgument)}));
}

}  // namespace
}  // namespace ry
