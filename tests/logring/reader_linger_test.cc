// A reader that has just had records lingers in its wait with the reader-busy flag held: records
// committed meanwhile arrive without a signal, a commit after the linger still signals, the
// other handle still ends the wait, and a ring whose flag a damaged drain left set gets no linger.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_reader_testing.h"
#include "logring/log_writer.h"
#include "logring/ring_writer.h"
#include "platform/events.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

int32_t Ignore(void*, const LogRecord*, uint32_t) {
  return 0;
}

class ReaderLingerTest : public LogringTest {
 protected:
  void TearDown() override {
    internal::g_during_linger.store(nullptr);
    LogringTest::TearDown();
  }

  // A wait that had records, and a drain: the next wait of this thread lingers.
  static void StartStreaming(TestLogger& logger) {
    WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "first");
    ASSERT_EQ(WaitForLogRecords(logger.body(), nullptr, kWaitForever), 1u);
    while (ReadLogRecords(logger.body(), &Ignore, nullptr) != 0) {
    }
  }

  static uint32_t Busy(const TestLogger& logger) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(logger.control()->reader_busy))
        .load(std::memory_order_acquire);
  }

  // What the seam does on its first call inside a linger (later calls do nothing).
  static inline std::function<void()> on_first_look;
  static inline std::atomic<uint32_t> looks{0};
  static inline uint32_t busy_seen = 0;
  static inline TestLogger* current = nullptr;
  static void Seam(void*) {
    if (looks++ == 0) {
      busy_seen = Busy(*current);
      if (on_first_look) on_first_look();
    }
  }
  void ArmSeam(TestLogger& logger, std::function<void()> action) {
    current = &logger;
    looks = 0;
    busy_seen = 0;
    on_first_look = std::move(action);
    internal::g_during_linger.store(&Seam);
  }
};

// The writer runs inside the linger (on the reader's thread, with the flag held).
TEST_F(ReaderLingerTest, ARecordCommittedDuringTheLingerArrivesWithoutASignal) {
  TestLogger logger;
  logger.Attach();
  StartStreaming(logger);
  ArmSeam(logger, [] { WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "during"); });
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, kWaitForever), 1u);
  ASSERT_GT(looks, 0u) << "the wait did not linger";
  EXPECT_EQ(busy_seen, 1u) << "the linger did not hold the flag";
  EXPECT_EQ(Busy(logger), 0u) << "the wait returned with the flag held";
  // The writer saw the flag and left the event alone: nothing is signalled now.
  EXPECT_EQ(platform::WaitForSingleObject(logger.prefix()->reader_event, 0),
            platform::WAIT_TIMEOUT);
  std::vector<std::string> got;
  auto collect = [](void* user, const LogRecord* record, uint32_t) -> int32_t {
    static_cast<std::vector<std::string>*>(user)->push_back(TextsOf(record).message);
    return 0;
  };
  EXPECT_EQ(ReadLogRecords(logger.body(), collect, &got), 0u);
  EXPECT_EQ(got, std::vector<std::string>{"during"});
}

// An entry reserved while the flag is held and committed only after the linger gave up: the
// writer then sees the flag clear and signals, so the wait that went to sleep wakes.
TEST_F(ReaderLingerTest, ACommitAfterTheLingerEndsSignalsTheSleepingWait) {
  TestLogger logger;
  logger.Attach();
  StartStreaming(logger);
  const std::vector<uint8_t> record = MessageRecord("late");
  const auto size = static_cast<uint32_t>(record.size());
  std::atomic<void*> reserved{nullptr};
  ArmSeam(logger, [&] {
    AcquireRwLockExclusive(WriterLockOf(logger.prefix()));
    void* payload = ReserveRingEntry(logger.prefix(), size);
    ReleaseRwLock(WriterLockOf(logger.prefix()));
    ASSERT_NE(payload, nullptr);
    std::memcpy(payload, record.data(), record.size());
    reserved.store(payload, std::memory_order_release);
  });
  std::atomic<bool> released{false};
  std::thread writer([&] {
    // Committed once the linger has given up and cleared the flag.
    void* payload = nullptr;
    while ((payload = reserved.load(std::memory_order_acquire)) == nullptr || Busy(logger) != 0)
      std::this_thread::yield();
    released = true;
    CommitRingEntry(logger.prefix(), payload, size);
  });
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 10000), 1u);
  writer.join();
  EXPECT_EQ(busy_seen, 1u);
  EXPECT_TRUE(released);
  EXPECT_GT(looks.load(), 1u) << "the linger ended before it looked again";
  EXPECT_EQ(ReadLogRecords(logger.body(), &Ignore, nullptr), 0u);
  EXPECT_EQ(logger.control()->read_offset, logger.header()->write_offset);
}

TEST_F(ReaderLingerTest, TheOtherHandleEndsTheLingerWithZero) {
  TestLogger logger;
  logger.Attach();
  platform::Handle extra = platform::CreateEventW(nullptr, 0, 0, nullptr);
  ASSERT_NE(extra, nullptr);
  StartStreaming(logger);
  ArmSeam(logger, [&] { (void)platform::SetEvent(extra); });
  EXPECT_EQ(WaitForLogRecords(logger.body(), extra, kWaitForever), 0u);
  EXPECT_EQ(busy_seen, 1u);
  EXPECT_EQ(Busy(logger), 0u);
  // The auto-reset handle's signal was taken, as a wait on it takes it.
  EXPECT_EQ(platform::WaitForSingleObject(extra, 0), platform::WAIT_TIMEOUT);
  platform::CloseHandle(extra);
}

// An idle reader (its last wait had nothing) sleeps on the event without lingering.
TEST_F(ReaderLingerTest, AnIdleReaderDoesNotLinger) {
  TestLogger logger;
  logger.Attach();
  StartStreaming(logger);
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 3), 0u);
  ArmSeam(logger, nullptr);
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 3), 0u);
  EXPECT_EQ(looks, 0u);
}

// A time-out shorter than the linger bounds it; a time-out of 0 never lingers.
TEST_F(ReaderLingerTest, TheLingerKeepsWithinTheTimeOut) {
  TestLogger logger;
  logger.Attach();
  StartStreaming(logger);
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 0), 0u);
  StartStreaming(logger);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 2), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(Busy(logger), 0u);
}

// A drain that met a damaged entry leaves the flag set, and writers no longer signal: a wait
// must neither linger nor clear the flag.
TEST_F(ReaderLingerTest, AFlagLeftSetByDamageIsLeftAlone) {
  TestLogger logger;
  logger.Attach();
  StartStreaming(logger);
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "damaged");
  const uint32_t r = logger.control()->read_offset;
  auto* magic = reinterpret_cast<uint64_t*>(static_cast<char*>(logger.prefix()->writer_data) +
                                            kRingHeaderSize + r + 8);
  *magic = 0;
  EXPECT_EQ(ReadLogRecords(logger.body(), &Ignore, nullptr), 0u);
  ASSERT_EQ(Busy(logger), 1u);
  (void)WaitForLogRecords(logger.body(), nullptr, 5);
  EXPECT_EQ(Busy(logger), 1u);
  EXPECT_EQ(logger.control()->read_offset, r);
}

}  // namespace
}  // namespace ry::test
