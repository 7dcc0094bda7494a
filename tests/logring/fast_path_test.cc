// The reader's and the writer's shortcuts against the plain paths they stand in for, on random
// inputs: a text judged clean is one that cleaning gives back unchanged; a delivered record is
// the record rebuilt from the cleaned texts; a message formatted on the stack is the builder's.

#include <random>
#include <string>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "runtime/objects.h"
#include "strings/format.h"
#include "strings/string_builder.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

class LogringFastPathTest : public LogringTest {};

// Random text: mostly printable ASCII, with control bytes, bytes above 0x7F and well-formed
// multi-byte characters mixed in.
std::string RandomText(std::mt19937& random, size_t max_pieces = 12) {
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  " ",
                                                  "\t",
                                                  "\n",
                                                  "\r",
                                                  "\x01",
                                                  "\x1B",
                                                  "\x7F",
                                                  std::string(1, '\0'),
                                                  "\xC3\xA9",
                                                  "\xE2\x82\xAC",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xFF",
                                                  "\xC3",
                                                  "\xE2\x82",
                                                  "\xED\xA0\x80",
                                                  "\x80"};
  std::string out;
  const size_t n = random() % max_pieces;
  for (size_t i = 0; i < n; ++i) {
    // Clean pieces are the common case, so that clean texts come up often.
    const size_t pick = random() % 4 == 0 ? random() % pieces.size() : random() % 3;
    out += pieces[pick];
  }
  return out;
}

std::string Cleaned(const std::string& text) {
  StringSpan span = {text.size(), text.data()};
  StringObject* out = nullptr;
  EXPECT_EQ(CleanLogText(&span, &out), StatusSuccess);
  std::string result = out != nullptr ? Text(out->text) : std::string();
  if (out != nullptr) ReleaseObject(out);
  return result;
}

TEST_F(LogringFastPathTest, ATextJudgedCleanIsOneThatCleaningKeeps) {
  // Short texts, and texts long enough for the word-at-a-time look to see several words.
  std::mt19937 random(11);
  int clean = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomText(random, i % 2 == 0 ? 12 : 48);
    StringSpan span = {text.size(), text.data()};
    const bool judged = IsCleanLogText(&span);
    EXPECT_EQ(judged, Cleaned(text) == text) << testing::PrintToString(text);
    clean += judged ? 1 : 0;
  }
  EXPECT_GT(clean, 300);
  EXPECT_LT(clean, 2700);
}

TEST_F(LogringFastPathTest, ADeliveredRecordIsTheRecordRebuiltFromCleanedTexts) {
  std::mt19937 random(12);
  for (int i = 0; i < 400; ++i) {
    RecordTexts texts{RandomText(random), RandomText(random), RandomText(random),
                      RandomText(random), RandomText(random)};
    LogRecordInfo info = InfoOf(texts);
    info.time = random();
    info.level = random() % 6;
    info.flags = random() & kLogRecordCallerFlags;
    info.thread_id = random();
    std::vector<uint8_t> entry = BuildBytes(info);
    if (random() % 3 == 0) {
      // Not the built layout: texts in another order, or a nonzero reserved field.
      if (random() % 2 == 0) {
        AsRecord(entry)->reserved3 = 1;
      } else {
        std::swap(AsRecord(entry)->message, AsRecord(entry)->thread_name);
        std::swap(texts.message, texts.thread_name);
      }
    }
    // The plain path: clean each text, build the record from them.
    RecordTexts cleaned{Cleaned(texts.message), Cleaned(texts.plugin_name),
                        Cleaned(texts.plugin_version), Cleaned(texts.source),
                        Cleaned(texts.thread_name)};
    LogRecordInfo reference_info = InfoOf(cleaned);
    std::memcpy(&reference_info, reinterpret_cast<const char*>(entry.data()) + 8, 40);
    reference_info.flags &= ~kLogRecordOffsetForm;
    std::memcpy(reference_info.plugin_identity, AsRecord(entry)->plugin_identity, 16);
    reference_info.source_number = AsRecord(entry)->source_number;
    reference_info.process_id = AsRecord(entry)->process_id;
    reference_info.thread_id = AsRecord(entry)->thread_id;
    std::vector<uint8_t> reference = BuildBytes(reference_info);

    PlainRing ring(4080);
    ASSERT_GE(ring.Put(entry), 0);
    struct Got {
      std::vector<uint8_t> bytes;
      static int32_t Callback(void* user, const LogRecord* r, uint32_t size) {
        const auto* b = reinterpret_cast<const uint8_t*>(r);
        static_cast<Got*>(user)->bytes.assign(b, b + size);
        return 0;
      }
    } got;
    EXPECT_EQ(ReadLogRecords(ring.body(), &Got::Callback, &got), 0u);
    EXPECT_EQ(got.bytes, reference) << "record " << i;
  }
}

TEST_F(LogringFastPathTest, AMessageFormattedOnTheStackIsTheBuildersText) {
  TestLogger logger;
  logger.Attach();
  struct Case {
    std::string expected;
    void (*write)();
  };
  const std::string long_text(300, 'x');  // past the stack buffer: the builder formats it
  static std::string s_long;
  s_long = long_text;
  const Case cases[] = {
      {"", [] { WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, ""); }},
      {"42 -7 ff 3.50 text",
       [] {
         WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%u %d %x %.2f %s", 42u, -7, 255, 3.5,
                        "text");
       }},
      {std::string(255, 'y'),
       [] { WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%s", std::string(255, 'y').c_str()); }},
      {std::string(256, 'z'),
       [] { WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%s", std::string(256, 'z').c_str()); }},
      {"<" + long_text + ">",
       [] { WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "<%s>", s_long.c_str()); }},
  };
  for (const Case& c : cases) c.write();
  auto payloads = logger.Payloads();
  ASSERT_EQ(payloads.size(), std::size(cases));
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(TextsOf(AsRecord(payloads[i])).message, cases[i].expected) << i;
  }
  // A format the formatter refuses is refused on both paths, with the builder's trace.
  ClearMessages();
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%n", nullptr);
  EXPECT_EQ(logger.Payloads().size(), std::size(cases));
  EXPECT_EQ(Messages(), std::vector<Message>{
                            StatusMessage(trace::Component::Logger, 17, StatusInvalidArgument)});
}

}  // namespace
}  // namespace ry::test
