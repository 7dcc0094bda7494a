// Many writers and one reader at once: every record written while a logger is attached and its
// ring has room arrives exactly once, in each writer's order; a full ring drops, and nothing else
// does. Run under ThreadSanitizer too.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "platform/events.h"
#include "tests/logring/logring_test_support.h"
#include "tests/support/stress.h"

namespace ry::test {
namespace {

const uint32_t kWriters = StressThreads(8u);

// Checks the records of one drain side: per writer, sequence numbers only ever increase; with
// gaps_allowed false, each is exactly the next one.
struct OrderCheck {
  explicit OrderCheck(bool gaps_allowed)
      : gaps_allowed(gaps_allowed), next(kWriters, 0), got(kWriters) {}
  bool gaps_allowed;
  std::vector<uint32_t> next;
  std::vector<std::vector<uint32_t>> got;  // per writer, in delivery order
  uint64_t delivered = 0;
  uint64_t gaps = 0;
  std::vector<std::string> problems;

  static int32_t Callback(void* user, const LogRecord* record, uint32_t) {
    auto* self = static_cast<OrderCheck*>(user);
    const std::string message = TextsOf(record).message;
    unsigned writer = 0, sequence = 0;
    if (std::sscanf(message.c_str(), "%u:%u", &writer, &sequence) != 2 || writer >= kWriters) {
      self->problems.push_back("unexpected record: " + message);
      return 0;
    }
    if (sequence < self->next[writer] || (!self->gaps_allowed && sequence != self->next[writer]))
      self->problems.push_back("writer " + std::to_string(writer) + ": got " +
                               std::to_string(sequence) + ", expected " +
                               std::to_string(self->next[writer]));
    if (sequence > self->next[writer]) self->gaps += sequence - self->next[writer];
    self->next[writer] = sequence + 1;
    self->got[writer].push_back(sequence);
    ++self->delivered;
    return 0;
  }
};

// Drains logger until done is set and the ring is empty, waiting on its event in between.
void DrainUntil(void* logger, OrderCheck* check, const std::atomic<bool>& done) {
  for (;;) {
    const bool finished = done.load();
    while (ReadLogRecords(logger, &OrderCheck::Callback, check) != 0) {
    }
    if (finished) return;
    WaitForLogRecords(logger, nullptr, 5);
  }
}

class LogringConcurrencyTest : public LogringTest {};

TEST_F(LogringConcurrencyTest, EightWritersOneReaderAndAChurningSecondLogger) {
  // Room for every record (nothing may be dropped): 1 MiB for each writer's records; under
  // stress the writers are more, not longer.
  constexpr uint32_t kRecords = 2000;
  TestLogger steady(std::bit_ceil((1u << 20) * kWriters));
  TestLogger churned(1u << 16);
  steady.Attach();

  std::atomic<bool> writers_done{false};
  OrderCheck steady_check(false), churned_check(true);
  uint32_t attachments = 0;
  std::thread reader([&] { DrainUntil(steady.body(), &steady_check, writers_done); });
  std::thread churn([&] {
    while (!writers_done.load()) {
      churned.Attach();
      ++attachments;
      std::this_thread::yield();
      while (ReadLogRecords(churned.body(), &OrderCheck::Callback, &churned_check) != 0) {
      }
      DetachLogger(churned.body());
      while (ReadLogRecords(churned.body(), &OrderCheck::Callback, &churned_check) != 0) {
      }
    }
  });
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w)
    writers.emplace_back([w] {
      for (uint32_t i = 0; i < kRecords; ++i)
        WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%u:%u", w, i);
    });
  for (auto& t : writers) t.join();
  writers_done = true;
  reader.join();
  churn.join();

  EXPECT_EQ(steady_check.problems, std::vector<std::string>{});
  EXPECT_EQ(steady_check.delivered, uint64_t{kWriters} * kRecords);
  for (uint32_t w = 0; w < kWriters; ++w) EXPECT_EQ(steady_check.next[w], kRecords) << w;
  EXPECT_EQ(churned_check.problems, std::vector<std::string>{});
  EXPECT_FALSE(IsLoggerAttached(churned.body()));
  EXPECT_GT(attachments, 0u);
  std::printf("churned logger: %u attachments, %llu records delivered\n", attachments,
              static_cast<unsigned long long>(churned_check.delivered));
  EXPECT_TRUE(Messages().empty());
}

// Writers that reserve straight in a small ring, as the delivery loop does, so the test knows
// each record the ring refused: everything else must arrive, once and in order.
TEST_F(LogringConcurrencyTest, ASmallRingDropsOnlyWhatFindsNoRoom) {
  const uint32_t kRecords = StressRounds(4000u);
  TestLogger logger(0);
  std::atomic<bool> writers_done{false};
  std::atomic<uint64_t> refused{0};
  OrderCheck check(true);
  std::thread reader([&] { DrainUntil(logger.body(), &check, writers_done); });
  std::vector<std::thread> writers;
  std::vector<std::vector<uint32_t>> dropped(kWriters);
  for (uint32_t w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; i < kRecords; ++i) {
        std::vector<uint8_t> record = MessageRecord(std::to_string(w) + ":" + std::to_string(i));
        const auto size = static_cast<uint32_t>(record.size());
        LoggerPrefix* p = logger.prefix();
        AcquireRwLockExclusive(WriterLockOf(p));
        void* payload = ReserveRingEntry(p, size);
        ReleaseRwLock(WriterLockOf(p));
        if (payload == nullptr) {
          dropped[w].push_back(i);
          refused.fetch_add(1);
          continue;
        }
        std::memcpy(payload, record.data(), size);
        CommitRingEntry(p, payload, size);
      }
    });
  for (auto& t : writers) t.join();
  writers_done = true;
  reader.join();

  EXPECT_EQ(check.problems, std::vector<std::string>{});
  EXPECT_EQ(check.delivered + refused.load(), uint64_t{kWriters} * kRecords);
  // Per writer, what arrived and what the ring refused are exactly all its records.
  for (uint32_t w = 0; w < kWriters; ++w) {
    std::vector<uint32_t> all = check.got[w];
    all.insert(all.end(), dropped[w].begin(), dropped[w].end());
    std::sort(all.begin(), all.end());
    std::vector<uint32_t> expected(kRecords);
    for (uint32_t i = 0; i < kRecords; ++i) expected[i] = i;
    EXPECT_EQ(all, expected) << "writer " << w;
  }
  EXPECT_GT(check.delivered, 0u);
  std::printf("small ring: %llu delivered, %llu dropped for want of room\n",
              static_cast<unsigned long long>(check.delivered),
              static_cast<unsigned long long>(refused.load()));
  EXPECT_TRUE(Messages().empty());
}

// One record at a time, the reader waiting on the event without a time-out that matters: a lost
// wake-up at the end of a drain would leave a committed record unannounced.
TEST_F(LogringConcurrencyTest, TheEndOfADrainNeverLosesAWakeUp) {
  const uint32_t kRounds = StressRounds(3000u);
  TestLogger logger(0);
  logger.Attach();
  platform::Handle ack = platform::CreateEventW(nullptr, 0, 0, nullptr);
  ASSERT_NE(ack, nullptr);
  struct Reader {
    platform::Handle ack;
    uint32_t seen = 0;
    static int32_t Callback(void* user, const LogRecord*, uint32_t) {
      auto* self = static_cast<Reader*>(user);
      ++self->seen;
      platform::SetEvent(self->ack);
      return 0;
    }
  } state{ack};
  std::atomic<uint32_t> lost{0};
  std::thread reader([&] {
    while (state.seen < kRounds) {
      while (ReadLogRecords(logger.body(), &Reader::Callback, &state) != 0) {
      }
      if (state.seen == kRounds) break;
      if (WaitForLogRecords(logger.body(), nullptr, 2000) == 0) {
        // Nothing announced in two seconds although the writer waits for this record.
        lost.fetch_add(1);
      }
    }
  });
  for (uint32_t i = 0; i < kRounds; ++i) {
    WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%u", i);
    if (platform::WaitForSingleObject(ack, 10000) != platform::WAIT_OBJECT_0) {
      ADD_FAILURE() << "record " << i << " never arrived";
      break;
    }
  }
  if (state.seen < kRounds) std::abort();  // the reader would wait for ever
  reader.join();
  platform::CloseHandle(ack);
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(state.seen, kRounds);
}

}  // namespace
}  // namespace ry::test
