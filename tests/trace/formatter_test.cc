// The formatter, fed with arguments encoded exactly as the host's trace points encode them.

#include "tools/rytrace/formatter.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/trace_session.h"
#include "base/status.h"
#include "tools/rytrace/catalogue.h"
#include "trace/trace_point.h"

namespace rytrace {
namespace {

using platform::TraceArgument;

// The GUID in text and in binary: catalogue lines name it by the text, records carry the binary,
// so both must change together or lookups miss. The first two bytes of the eight-byte tail, 33 33,
// are the text's fourth group.
constexpr char kGuidText[] = "{0A0B0C0D-1111-2222-3333-444455556666}";
constexpr platform::Guid kGuid = {
    0x0A0B0C0D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// A message record of the given arguments, as a session hands it over.
std::vector<uint8_t> Record(uint16_t number, const std::vector<TraceArgument>& args,
                            uint32_t flags = 0x2B) {
  // The fixed part is filled in a local struct and copied over the front of out last, because
  // header.size is known only once the arguments have been appended.
  platform::TraceMessageRecord fixed{};
  fixed.header.type = platform::kTraceRecordMessage;
  fixed.header.argument_count = static_cast<uint16_t>(args.size());
  fixed.message_flags = flags;
  fixed.thread_id = 4321;
  fixed.process_id = 1234;
  fixed.sequence = 9;
  fixed.timestamp = 1700000000123456789ull;  // 2023-11-14 22:13:20.123456 UTC
  fixed.number = number;
  fixed.guid = kGuid;
  std::vector<uint8_t> out(sizeof fixed);
  for (const TraceArgument& a : args) {
    // An argument is a four-byte length in the machine's byte order, then its bytes, with no
    // padding. The u32 value 5 becomes 04 00 00 00 05 00 00 00 on a little-endian machine.
    uint32_t length = static_cast<uint32_t>(a.size);
    const auto* l = reinterpret_cast<const uint8_t*>(&length);
    out.insert(out.end(), l, l + 4);
    const auto* d = static_cast<const uint8_t*>(a.data);
    out.insert(out.end(), d, d + a.size);
  }
  // The size covers the fixed part, the length prefixes and the data, so this has to follow the
  // loop.
  fixed.header.size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &fixed, sizeof fixed);
  return out;
}

// Goes through the real parser, so the formatter gets its view as the parser builds it. The check
// is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Format(const Catalogue* catalogue, const std::vector<uint8_t>& record) {
  platform::TraceMessageView view;
  std::string error;
  EXPECT_TRUE(platform::ParseTraceMessage(record.data(), record.size(), &view, &error)) << error;
  return FormatMessage(catalogue, view);
}

// The catalogue holds one tab-separated line: GUID, message number 30, level 3 (printed as
// Warning), component "unit", argument kinds, format. A record must carry number 30 to match it;
// kinds of "-" mean no arguments.
Catalogue OneEntry(const std::string& kinds, const std::string& format) {
  Catalogue catalogue;
  std::string error;
  std::string line = std::string(kGuidText) + "\t30\t3\tunit\t" + kinds + "\t" + format + "\n";
  EXPECT_TRUE(catalogue.Parse(line, "test", &error)) << error;
  return catalogue;
}

// Encodes values with the host's encoders into args, keeping what they point to alive.
struct Encoded {
  // Sixteen slots, of which the tests here need few. They must not be resized once encoding
  // starts, since out points into them.
  std::vector<TraceArgument> args = std::vector<TraceArgument>(16);
  // The write position the encoders move forward. It is initialised from args, so it has to be
  // declared after it; a copied Encoded would still point into the original's slots.
  TraceArgument* out = args.data();
  // The braces choose the iterator-pair constructor, giving the slots from the first up to out.
  // With nothing encoded the result is empty.
  std::vector<TraceArgument> Done() { return {args.data(), out}; }
};

// What Record's default flags and OneEntry's line produce: time cut to microseconds, process
// before thread, then level, component and number.
constexpr char kPrefix[] = "2023-11-14 22:13:20.123456Z 1234/4321 Warning unit 30: ";

TEST(FormatterTest, EveryArgumentKindAsTheHostEncodesIt) {
  // The inputs are named locals rather than temporaries because a TraceArgument holds only an
  // address and a size, which Record reads after the encode function has returned.
  const uint64_t not_found = static_cast<uint64_t>(ry::StatusNotFound);
  const uint64_t success = 0;
  const uint64_t unnamed = 0x8000007700000000ull;
  // The largest 64-bit value; printed as signed it would come out as -1.
  const uint64_t big = 18446744073709551615ull;
  const uint32_t count = 4000000000u;
  // Three printable bytes and a control byte: by default a u8 shows as its character if printable,
  // otherwise as an escape such as \x07.
  const uint8_t tag[4] = {'S', 'A', '0', 0x07};
  const platform::Guid* guid = &kGuid;
  const char* narrow = "plain text";
  const char* null_narrow = nullptr;
  // The last character lies outside the 16-bit range, so it takes two UTF-16 units that must be
  // joined into one UTF-8 character.
  const char16_t* wide = u"wide \u00E9\U0001F600";
  const char16_t* null_wide = nullptr;
  const char16_t counted_chars[] = u"countedXX";
  // The count is in bytes: 14 bytes are 7 units, "counted", so the trailing XX must not appear.
  const ry::trace::CountedWStr counted{14, counted_chars};
  const ry::trace::CountedWStr empty_counted{0, counted_chars};
  // A null pointer shows as NULL even with a nonzero count, while a zero count on a real pointer
  // shows as an empty string.
  const ry::trace::CountedWStr null_counted{5, nullptr};

  struct Case {
    const char* what;
    const char* kinds;
    const char* format;
    std::function<void(Encoded&)> encode;
    std::string expect;
  };
  const Case cases[] = {
      {"status with a name", "u64", "failed: {1:status}",
       [&](Encoded& e) { ry::trace::Encode(not_found, e.out); },
       "failed: 0x8000001100000000 StatusNotFound"},
      {"success status", "u64", "{1:status}",
       [&](Encoded& e) { ry::trace::Encode(success, e.out); }, "0x0000000000000000 StatusSuccess"},
      {"status without a name", "u64", "{1:status}",
       [&](Encoded& e) { ry::trace::Encode(unnamed, e.out); }, "0x8000007700000000"},
      {"u64 decimal and hex", "u64", "{1} {1:hex}",
       [&](Encoded& e) { ry::trace::Encode(big, e.out); },
       "18446744073709551615 0xFFFFFFFFFFFFFFFF"},
      {"u32 decimal and hex", "u32", "{1} {1:hex}",
       [&](Encoded& e) { ry::trace::Encode(count, e.out); }, "4000000000 0xEE6B2800"},
      {"four u8 of a tag and a u64", "u8,u8,u8,u8,u64", "tag {1}{2}{3}{4} ({4:hex}) size {5}",
       [&](Encoded& e) {
         // Iterating by reference keeps an encoded address within tag; a copy in c would be gone
         // before Record reads it.
         for (const uint8_t& c : tag) ry::trace::Encode(c, e.out);
         ry::trace::Encode(big, e.out);
       },
       "tag SA0\\x07 (0x07) size 18446744073709551615"},
      {"guid", "guid", "interface {1}", [&](Encoded& e) { ry::trace::Encode(guid, e.out); },
       std::string("interface ") + kGuidText},
      {"narrow string", "str", "'{1}'", [&](Encoded& e) { ry::trace::Encode(narrow, e.out); },
       "'plain text'"},
      {"null narrow string", "str", "'{1}'",
       [&](Encoded& e) { ry::trace::Encode(null_narrow, e.out); }, "'NULL'"},
      {"UTF-16 string with a surrogate pair", "wstr", "'{1}'",
       [&](Encoded& e) { ry::trace::Encode(wide, e.out); }, "'wide \u00E9\U0001F600'"},
      {"null UTF-16 string", "wstr", "'{1}'",
       [&](Encoded& e) { ry::trace::Encode(null_wide, e.out); }, "'NULL'"},
      {"counted string and u64", "cwstr,u64", "'{1}' {2}",
       [&](Encoded& e) {
         ry::trace::Encode(counted, e.out);
         // The number after the string checks that the formatter moves on to the right argument
         // once it has consumed a counted string.
         ry::trace::Encode(big, e.out);
       },
       "'counted' 18446744073709551615"},
      {"empty counted string", "cwstr", "'{1}'",
       [&](Encoded& e) { ry::trace::Encode(empty_counted, e.out); }, "''"},
      {"null counted string", "cwstr", "'{1}'",
       [&](Encoded& e) { ry::trace::Encode(null_counted, e.out); }, "'NULL'"},
      {"no arguments, literal braces", "-", "set {a} {0} {9x} {", [](Encoded&) {},
       "set {a} {0} {9x} {"},
      {"arguments out of order", "str,u32", "{2} then {1}",
       [&](Encoded& e) {
         // Encoding follows the order of the kinds, str then u32; the one-based placeholders alone
         // decide the order in the text.
         ry::trace::Encode(narrow, e.out);
         ry::trace::Encode(count, e.out);
       },
       "4000000000 then plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Catalogue catalogue = OneEntry(c.kinds, c.format);
    Encoded encoded;
    c.encode(encoded);
    EXPECT_EQ(Format(&catalogue, Record(30, encoded.Done())), kPrefix + c.expect);
  }
}

TEST(FormatterTest, PlatformErrorsShowTheirNameFromTheCatalogue) {
  Catalogue catalogue;
  std::string error;
  // One message line, then two lines of the error table, each a number and its name. Zero has a
  // name too, so it must be looked up like other numbers.
  const std::string text = std::string(kGuidText) +
                           "\t30\t3\tunit\tstr,u32\tPolicy {1} refused with error {2:error}\n"
                           "error\t50\tERROR_NOT_SUPPORTED\n"
                           "error\t0\tERROR_SUCCESS\n";
  ASSERT_TRUE(catalogue.Parse(text, "test", &error)) << error;
  const char* policy = "DynamicCode";
  struct Case {
    uint32_t number;
    std::string shown;
  };
  const Case cases[] = {
      {50, "50 (ERROR_NOT_SUPPORTED)"},
      {0, "0 (ERROR_SUCCESS)"},
      {4242, "4242"},  // not in the table: the number alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Encoded encoded;
    ry::trace::Encode(policy, encoded.out);
    ry::trace::Encode(c.number, encoded.out);
    EXPECT_EQ(Format(&catalogue, Record(30, encoded.Done())),
              std::string(kPrefix) + "Policy DynamicCode refused with error " + c.shown);
  }
}

TEST(FormatterTest, TextCannotDriveTheTerminal) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  };
  // Control characters become visible escapes, even when validly encoded: C2 9B is U+009B.
  // Malformed input becomes U+FFFD, one for each longest piece that could still begin a character:
  // E2 82 gives one, but C0 AF gives two and ED A0 80 three, as C0 starts nothing and A0 may not
  // follow ED.
  const Case cases[] = {
      {"escape sequence", "red\x1b[31m", "red\\x1B[31m"},
      {"newline, tab, return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"delete and C1 control",
       "x\x7f"
       "\xc2\x9b",
       "x\\x7F\\u009B"},
      {"lone continuation byte", "a\x80z", "a\uFFFDz"},
      {"truncated sequence", "a\xe2\x82", "a\uFFFD"},
      {"overlong encoding", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"surrogate in UTF-8", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"valid multibyte", "\xe2\x82\xac", "\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SafeUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.shown);
  }
  // A high surrogate without its low half, then a low one without its high half. Each is replaced
  // by itself, and the 'b' after the first must survive.
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(SafeUtf16(reinterpret_cast<const uint8_t*>(unpaired), sizeof unpaired),
            "a\uFFFDb\uFFFD");
  // Three bytes make one whole unit and half of another; the leftover byte shows as U+FFFD instead
  // of vanishing.
  const uint8_t odd[] = {'a', 0, 'b'};
  EXPECT_EQ(SafeUtf16(odd, sizeof odd), "a\uFFFD");
}

TEST(FormatterTest, UnknownOrMismatchedMessagesAreShownInHexNotDropped) {
  Catalogue catalogue = OneEntry("u64", "value {1}");
  const uint64_t value = 0x0102030405060708ull;
  const uint32_t small = 5;
  // Built by hand rather than by the encoders, so that the argument sizes can disagree with the
  // catalogue's u64.
  TraceArgument u64{&value, 8};
  TraceArgument u32{&small, 4};
  // Without a usable entry the level is a dash and the GUID stands where the component would.
  const std::string raw_prefix =
      std::string("2023-11-14 22:13:20.123456Z 1234/4321 - ") + kGuidText;

  // Arguments are dumped in memory order, so the little-endian value 0x0102030405060708 starts
  // with 08.
  EXPECT_EQ(Format(&catalogue, Record(31, {u64})),
            raw_prefix + " 31: not in the catalogue, arguments 0807060504030201");
  EXPECT_EQ(Format(nullptr, Record(30, {})),
            raw_prefix + " 30: not in the catalogue, arguments none");
  EXPECT_EQ(Format(&catalogue, Record(30, {u32})),
            raw_prefix + " 30: arguments do not fit unit 30 of the catalogue, arguments 05000000");
  // One argument too many is also a mismatch, and each argument gets its own group of hex digits.
  EXPECT_EQ(Format(&catalogue, Record(30, {u64, u32})),
            raw_prefix +
                " 30: arguments do not fit unit 30 of the catalogue, arguments 0807060504030201 "
                "05000000");
}

TEST(FormatterTest, FieldsTheFlagsDidNotAskForAreDashes) {
  Catalogue catalogue = OneEntry("-", "hello");
  // Record still fills in the time and ids, so the dashes come from the flags alone: one for the
  // time, one for the process and thread pair. Level and component come from the catalogue.
  EXPECT_EQ(Format(&catalogue, Record(30, {}, platform::TRACE_MESSAGE_GUID)),
            "- - Warning unit 30: hello");
}

TEST(FormatterTest, LevelAndTimeTexts) {
  EXPECT_EQ(LevelName(2), "Error");
  EXPECT_EQ(LevelName(3), "Warning");
  EXPECT_EQ(LevelName(4), "Information");
  EXPECT_EQ(LevelName(5), "Verbose");
  EXPECT_EQ(LevelName(9), "Level 9");
  EXPECT_EQ(TimeText(0), "1970-01-01 00:00:00.000000Z");
  // Digits past the microsecond are cut, not rounded: 999999999 ns stays .999999, where rounding
  // would carry into the next second.
  EXPECT_EQ(TimeText(951782400999999999ull), "2000-02-29 00:00:00.999999Z");
  EXPECT_EQ(TimeText(951782400999999999ull, TimeStyle::kRelative, 951782400000000000ull),
            "+0.999999");
  // A time before the base gives a negative result, 400 - 462.5 = -62.5 in the last digits of the
  // seconds. The inputs are unsigned, so a plain subtraction would wrap.
  EXPECT_EQ(TimeText(951782400000000000ull, TimeStyle::kRelative, 951782462500000000ull),
            "-62.500000");
}

// Local time names its offset from UTC, east positive, whatever the zone.
TEST(FormatterTest, LocalTimeMarksItsZone) {
  const char* saved = std::getenv("TZ");
  // Copied at once because setenv may invalidate the pointer from getenv; afterwards saved only
  // tells whether TZ was set at all.
  std::string kept = saved != nullptr ? saved : "";
  struct Case {
    const char* tz;  // POSIX form: the offset is west of UTC
    const char* text;
  };
  // The signs are opposite: EST5 is five hours west, shown as -05:00, which also moves the text
  // back to the previous day.
  const Case cases[] = {
      {"UTC0", "2000-02-29 00:00:00.999999+00:00"},
      {"EST5", "2000-02-28 19:00:00.999999-05:00"},
      {"IST-5:30", "2000-02-29 05:30:00.999999+05:30"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library take up the new TZ, as not every conversion function rereads it by
    // itself.
    tzset();
    EXPECT_EQ(TimeText(951782400999999999ull, TimeStyle::kLocal), c.text) << c.tz;
  }
  if (saved != nullptr)
    setenv("TZ", kept.c_str(), 1);
  else
    unsetenv("TZ");
  // Later tests in this process must see the zone they started with, so the restored value has to
  // be taken up as well.
  tzset();
}

TEST(FormatterTest, ColourMarksOnlyTheLevel) {
  Catalogue catalogue = OneEntry("-", "hello");
  std::vector<uint8_t> record = Record(30, {});
  platform::TraceMessageView view;
  std::string error;
  ASSERT_TRUE(platform::ParseTraceMessage(record.data(), record.size(), &view, &error)) << error;
  LineStyle style;
  style.colour = true;
  // The colour starts right before the level's name and is reset right after it, so the rest of
  // the line stays plain.
  EXPECT_EQ(FormatMessage(&catalogue, view, style),
            "2023-11-14 22:13:20.123456Z 1234/4321 \x1B[33mWarning\x1B[0m unit 30: hello");
  // A message the catalogue does not know has no level to colour.
  EXPECT_EQ(FormatMessage(nullptr, view, style).find('\x1B'), std::string::npos);
}

TEST(FormatterTest, JsonLinesCarryEveryFieldAndEscapeTheText) {
  Catalogue catalogue = OneEntry("str", "said {1}");
  const char text[] = "a \"quote\" \\ and\nnewline";
  // The size includes the terminating NUL, which must leave no trace in the text.
  std::vector<uint8_t> record = Record(30, {{text, sizeof text}});
  platform::TraceMessageView view;
  std::string error;
  ASSERT_TRUE(platform::ParseTraceMessage(record.data(), record.size(), &view, &error)) << error;
  // The newline is escaped twice: the formatter turns it into a backslash and an n, then JSON
  // doubles that backslash. Unlike the plain line, the time keeps all nine digits.
  EXPECT_EQ(JsonMessage(&catalogue, view),
            std::string("{\"type\":\"message\",\"time\":\"2023-11-14T22:13:20.123456789Z\","
                        "\"timestamp\":1700000000123456789,\"pid\":1234,\"tid\":4321,"
                        "\"sequence\":9,\"guid\":\"") +
                kGuidText +
                "\",\"number\":30,\"known\":true,\"level\":3,\"level_name\":\"Warning\","
                "\"component\":\"unit\",\"text\":\"said a \\\"quote\\\" \\\\ and\\\\nnewline\"}");
  // Unknown: no level or component; fields the flags left out are null.
  std::vector<uint8_t> bare = Record(31, {}, platform::TRACE_MESSAGE_GUID);
  ASSERT_TRUE(platform::ParseTraceMessage(bare.data(), bare.size(), &view, &error)) << error;
  EXPECT_EQ(JsonMessage(&catalogue, view),
            std::string("{\"type\":\"message\",\"time\":null,\"timestamp\":null,\"pid\":null,"
                        "\"tid\":null,\"sequence\":null,\"guid\":\"") +
                kGuidText +
                "\",\"number\":31,\"known\":false,\"level\":null,\"level_name\":null,"
                "\"component\":null,\"text\":\"" +
                kGuidText + " 31: not in the catalogue, arguments none\"}");
  EXPECT_EQ(JsonLost(42, 7), "{\"type\":\"lost\",\"pid\":42,\"count\":7}");
  EXPECT_EQ(JsonString(std::string("\x01\x7F", 2)), "\"\\u0001\\u007F\"");
}

}  // namespace
}  // namespace rytrace
