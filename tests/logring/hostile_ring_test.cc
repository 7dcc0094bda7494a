// Rings that other parties damage at random: a writer storing anything in the data section (as a
// plugin can, through the writer view GetObjectPrefix hands out) and a reader storing anything in
// the read offset and the busy flag. The reader must come back from every drain after at most
// one ring's worth of entries, with R aligned and inside the ring; the writer must keep W aligned
// and inside the ring; neither may end the process. The same rounds run on a ring in plain test
// memory, where the address sanitizer catches any access past the ring.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "platform/events.h"
#include "runtime/object_header.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

// The three places a hostile party stores to, and how the host puts one record in.
struct Views {
  void* body;
  RingHeader* header;
  char* ring;
  RingControl* control;  // the reader's side
  uint32_t capacity;
};

struct Counter {
  uint64_t calls = 0;
  static int32_t Callback(void* user, const LogRecord*, uint32_t) {
    ++static_cast<Counter*>(user)->calls;
    return 0;
  }
};

bool InRing(uint32_t offset, uint32_t capacity) {
  return offset % kRingAlignment == 0 && offset <= capacity - kRingAlignment;
}

class HostileRingTest : public LogringTest {
 protected:
  // One round: a clean ring, a few records, random damage, a drain and one more record.
  template <typename Put>
  void Round(std::mt19937& random, const Views& v, Put put) {
    const uint32_t c = v.capacity;
    std::memset(v.ring, 0, c);
    v.header->capacity = c;
    v.header->write_offset = 0;
    v.control->read_offset = 0;
    v.control->reader_busy = 0;
    const uint32_t records = random() % 6;
    for (uint32_t i = 0; i < records; ++i) put(std::string(random() % 300, 'm'));

    auto aligned = [&] { return (random() % (c / kRingAlignment + 4)) * kRingAlignment; };
    bool reader_damaged = false;
    const uint32_t damages = 1 + random() % 4;
    for (uint32_t i = 0; i < damages; ++i) {
      const uint32_t at = aligned() % c;
      switch (random() % 9) {
        case 0: v.header->write_offset = random(); break;
        case 1: v.header->write_offset = aligned(); break;
        case 2: {
          // A state word whose size, padding and flags are any at all, behind a valid magic.
          const uint64_t size = random() % (c + 64);
          const uint64_t padding = random() % 16;
          const uint64_t flags = uint64_t{random() % 16} << 32;
          const uint64_t state = size | (padding << kRingStatePaddingShift) | flags;
          std::memcpy(v.ring + at, &state, 8);
          std::memcpy(v.ring + at + 8, &kRingEntryMagic, 8);
          break;
        }
        case 3: {
          const uint64_t wrap = kRingStateWrap;
          std::memcpy(v.ring + at, &wrap, 8);
          std::memcpy(v.ring + at + 8, &kRingEntryMagic, 8);
          break;
        }
        case 4: v.ring[random() % c] = static_cast<char>(random()); break;
        case 5: v.header->capacity = random() % 2 == 0 ? random() : 0xFFFFFFF0u; break;
        case 6:
          v.control->read_offset = random() % 2 == 0 ? random() : aligned();
          reader_damaged = true;
          break;
        case 7:
          v.control->reader_busy = random();
          reader_damaged = true;
          break;
        default: {
          // A payload's spans pointing anywhere.
          const uint64_t far = random();
          const uint32_t span = (at + sizeof(RingEntry) + offsetof(LogRecord, message)) % (c - 8);
          std::memcpy(v.ring + span, &far, 8);
          break;
        }
      }
    }

    Counter counter;
    const uint32_t before_w = v.header->write_offset;
    (void)ReadLogRecords(v.body, &Counter::Callback, &counter);
    delivered_ += counter.calls;
    // Every entry takes at least 16 bytes, and a drain goes through at most C of them.
    ASSERT_LE(counter.calls, c / kRingAlignment);
    if (!reader_damaged) {
      ASSERT_TRUE(InRing(v.control->read_offset, c)) << v.control->read_offset;
    }
    put("after");
    const uint32_t w = v.header->write_offset;
    ASSERT_TRUE(w == before_w || InRing(w, c)) << before_w << " -> " << w;
  }

  uint64_t delivered_ = 0;  // records delivered over all rounds: the rounds do reach the reader
};

TEST_F(HostileRingTest, ALoggersRingDamagedThroughItsWriterView) {
  TestLogger logger;
  logger.Attach();
  auto* prefix = static_cast<LoggerPrefix*>(GetObjectPrefix(logger.body()));
  auto* data = static_cast<char*>(prefix->writer_data);
  const Views v{logger.body(), reinterpret_cast<RingHeader*>(data), data + kRingHeaderSize,
                prefix->reader_control, prefix->reader_control->capacity};
  std::mt19937 random(16);
  for (int round = 0; round < 3000; ++round) {
    ClearMessages();
    Round(random, v, [](const std::string& text) {
      WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%s", text.c_str());
    });
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
  EXPECT_GT(delivered_, 1000u);
}

TEST_F(HostileRingTest, APlainRingDamagedAtRandom) {
  PlainRing ring(4080);
  const Views v{ring.body(), ring.header(), ring.ring(), &ring.control(), 4080};
  std::mt19937 random(61);
  for (int round = 0; round < 3000; ++round) {
    ClearMessages();
    Round(random, v, [&](const std::string& text) { (void)ring.Put(MessageRecord(text)); });
    ASSERT_FALSE(HasFatalFailure()) << "round " << round;
  }
  EXPECT_GT(delivered_, 1000u);
}

// A wait holds its own reference: another thread releasing the caller's reference meanwhile does
// not destroy the Logger (and close the event waited on) under the wait.
TEST_F(HostileRingTest, AWaitOutlivesTheReleaseOfTheCallersReference) {
  void* body = nullptr;
  ASSERT_EQ(CreateLogger(&body, 0), StatusSuccess);
  platform::Handle extra = platform::CreateEventW(nullptr, 1, 0, nullptr);
  ASSERT_NE(extra, nullptr);
  const int64_t live = g_logger_type->live_instances;
  uint32_t result = 7;
  std::thread waiter([&] { result = WaitForLogRecords(body, extra, kWaitForever); });
  // The wait's own reference shows in the count once it is inside.
  auto strong = [&] {
    return std::atomic_ref<int32_t>(HeaderOfBody(body)->strong).load(std::memory_order_acquire);
  };
  bool inside = false;
  for (uint32_t i = 0; i < 20'000'000 && !inside; ++i) {
    inside = strong() >= 2;
    if (!inside) std::this_thread::yield();
  }
  if (!inside) {
    ADD_FAILURE() << "the wait took no reference of its own";
    (void)platform::SetEvent(extra);
    waiter.join();
    platform::CloseHandle(extra);
    return;
  }
  ReleaseObject(body);  // the caller's
  EXPECT_EQ(g_logger_type->live_instances, live);
  ASSERT_NE(platform::SetEvent(extra), 0);
  waiter.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(g_logger_type->live_instances, live - 1);
  platform::CloseHandle(extra);
}

}  // namespace
}  // namespace ry::test
