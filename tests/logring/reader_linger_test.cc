// A reader that has just had records lingers in its wait with the reader-busy flag held: records
// committed meanwhile arrive without a signal, a commit after the linger still signals, the
// other handle still ends the wait, and a ring whose flag a damaged drain left set gets no linger.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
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

  // Spins until the reader-busy flag shows value; false after about two seconds.
  static bool AwaitBusy(const TestLogger& logger, uint32_t value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Busy(logger) != value)
      if (std::chrono::steady_clock::now() > until) return false;
    return true;
  }
};

TEST_F(ReaderLingerTest, ARecordCommittedDuringTheLingerArrivesWithoutASignal) {
  TestLogger logger;
  logger.Attach();
  StartStreaming(logger);
  std::atomic<bool> held{false};
  std::thread writer([&] {
    held = AwaitBusy(logger, 1);
    WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "during");
  });
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, kWaitForever), 1u);
  writer.join();
  ASSERT_TRUE(held) << "the wait did not hold the flag";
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
  std::atomic<bool> held{false}, released{false};
  std::thread writer([&] {
    held = AwaitBusy(logger, 1);
    AcquireRwLockExclusive(WriterLockOf(logger.prefix()));
    const std::vector<uint8_t> record = MessageRecord("late");
    void* payload = ReserveRingEntry(logger.prefix(), static_cast<uint32_t>(record.size()));
    ReleaseRwLock(WriterLockOf(logger.prefix()));
    ASSERT_NE(payload, nullptr);
    std::memcpy(payload, record.data(), record.size());
    released = AwaitBusy(logger, 0);
    CommitRingEntry(logger.prefix(), payload, static_cast<uint32_t>(record.size()));
  });
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 10000), 1u);
  writer.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(released);
  EXPECT_EQ(ReadLogRecords(logger.body(), &Ignore, nullptr), 0u);
  EXPECT_EQ(logger.control()->read_offset, logger.header()->write_offset);
}

TEST_F(ReaderLingerTest, TheOtherHandleEndsTheLingerWithZero) {
  TestLogger logger;
  logger.Attach();
  platform::Handle extra = platform::CreateEventW(nullptr, 0, 0, nullptr);
  ASSERT_NE(extra, nullptr);
  StartStreaming(logger);
  std::thread setter([&] {
    if (AwaitBusy(logger, 1)) (void)platform::SetEvent(extra);
  });
  EXPECT_EQ(WaitForLogRecords(logger.body(), extra, kWaitForever), 0u);
  setter.join();
  EXPECT_EQ(Busy(logger), 0u);
  // The auto-reset handle's signal was taken, as a wait on it takes it.
  EXPECT_EQ(platform::WaitForSingleObject(extra, 0), platform::WAIT_TIMEOUT);
  platform::CloseHandle(extra);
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
