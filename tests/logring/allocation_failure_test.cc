// Every heap allocation of writing and reading a record, made to fail in turn: the record then
// arrives whole, or without its thread name (traced), or not at all (traced), and no block is
// left behind.

#include <string>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/threads.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

using platform::fault::Service;
using trace::Component;

struct Delivered {
  std::vector<RecordTexts> texts;
  static int32_t Callback(void* user, const LogRecord* record, uint32_t) {
    static_cast<Delivered*>(user)->texts.push_back(TextsOf(record));
    return 0;
  }
};

bool Fired(Service service) {
  return platform::fault::FiredCount(service) != 0;
}

// The tags a write and a read use; their bytes in use must come back to where they were.
std::vector<int64_t> InUse() {
  std::vector<int64_t> out;
  for (AllocTag tag : {kLogRecordTag, kLogMessageTag, kThreadNameTag, kLoggerTag})
    out.push_back(BytesInUse(tag));
  return out;
}

class LogringAllocationFailureTest : public LogringTest {
 protected:
  // Names the calling thread with 50 characters: longer than the first name buffer.
  static void NameThisThread() {
    static const std::u16string name(50, u'w');
    platform::THREAD_NAME_INFORMATION info = {};
    info.ThreadName.Length = static_cast<uint16_t>(name.size() * 2);
    info.ThreadName.MaximumLength = info.ThreadName.Length;
    info.ThreadName.Buffer = const_cast<char16_t*>(name.data());
    EXPECT_EQ(platform::NtSetInformationThread(platform::GetCurrentThread(),
                                               platform::ThreadNameInformation, &info, sizeof info),
              platform::STATUS_SUCCESS);
  }

  // Writes one record with text to clean (its message ending in tail), reads it back, and checks
  // what came out. True when the armed fault fired.
  bool OneRound(TestLogger& logger, Service service, uint32_t nth, bool persistent,
                const std::string& tail = "text") {
    const RecordTexts whole{"value 42 \xEF\xBF\xBD and " + tail, "", "", "src",
                            std::string(50, 'w')};
    const std::vector<int64_t> before = InUse();
    ClearMessages();
    Delivered delivered;
    bool fired = false;
    std::thread t([&] {
      NameThisThread();
      platform::fault::Arm(service, nth, platform::ERROR_NOT_ENOUGH_MEMORY, persistent);
      WriteLogRecord(nullptr, 0, 4, 0, "src", 1, "value %d \x01 and %s", 42, tail.c_str());
      while (ReadLogRecords(logger.body(), &Delivered::Callback, &delivered) != 0) {
      }
      fired = Fired(service);
      platform::fault::DisarmAll();
    });
    t.join();
    // A record refused by the reader is consumed; nothing is left in the ring.
    EXPECT_EQ(logger.control()->read_offset, logger.header()->write_offset);
    EXPECT_EQ(InUse(), before) << "failing allocation " << nth;

    const std::vector<Message> traces = Messages();
    auto traced = [&](uint16_t number) {
      for (const Message& m : traces)
        if (m.component == Component::Logger && m.number == number) return true;
      return false;
    };
    if (delivered.texts.empty()) {
      EXPECT_TRUE(traced(17) || traced(27)) << "a record lost without a trace, allocation " << nth;
    } else {
      EXPECT_EQ(delivered.texts.size(), 1u);
      RecordTexts expected = whole;
      if (traced(15)) expected.thread_name.clear();
      EXPECT_EQ(delivered.texts[0], expected) << "allocation " << nth;
    }
    if (!fired) {
      EXPECT_EQ(delivered.texts.size(), 1u) << "allocation " << nth;
      if (!delivered.texts.empty()) {
        EXPECT_EQ(delivered.texts[0], whole) << "allocation " << nth;
      }
    }
    return fired;
  }
};

TEST_F(LogringAllocationFailureTest, WritingAndReadingSurviveEveryFailedAllocation) {
  TestLogger logger;
  logger.Attach();
  for (bool persistent : {false, true}) {
    uint32_t nth = 1;
    while (OneRound(logger, Service::HeapAlloc, nth, persistent)) {
      ASSERT_LT(nth, 200u);
      ++nth;
    }
    EXPECT_GT(nth, 5u) << "the round allocates at all";
  }
}

// A message too long for the writer's stack buffer goes through the string builder, and a record
// too long for the reader's stack copy gets a block of its own: their allocations fail too.
TEST_F(LogringAllocationFailureTest, ALongRecordSurvivesEveryFailedAllocation) {
  TestLogger logger;
  logger.Attach();
  const std::string tail(1200, 't');
  for (bool persistent : {false, true}) {
    uint32_t nth = 1;
    while (OneRound(logger, Service::HeapAlloc, nth, persistent, tail)) {
      ASSERT_LT(nth, 200u);
      ++nth;
    }
    EXPECT_GT(nth, 7u) << "the round allocates for the builder and the reader's copy";
  }
}

}  // namespace
}  // namespace ry::test
