// The shared-memory message ring, writer and reader in one process over one mapping (so the
// thread sanitizer sees both sides).

#include "platform/common/trace_session_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace_session.h"

namespace platform::trace_session {
namespace {

constexpr Guid kGuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Ring {
  explicit Ring(uint64_t capacity) : size(RingMappingSize(capacity)) {
    memory = static_cast<uint8_t*>(std::aligned_alloc(64, size));
    std::memset(memory, 0, size);
    InitRing(memory, capacity);
    EXPECT_TRUE(writer.Attach(memory, size));
    reader.Attach(memory);
  }
  ~Ring() { std::free(memory); }
  RingHeader* header() { return reinterpret_cast<RingHeader*>(memory); }

  size_t size;
  uint8_t* memory;
  RingWriter writer;
  RingReader reader;
};

MessageStamp Stamp(uint16_t number, uint64_t sequence = 0, uint32_t thread = 0) {
  return {0x2B, thread, sequence, 1234, 77, number, &kGuid};
}

bool Write(Ring& ring, uint16_t number, const std::vector<std::string>& args, uint64_t sequence = 0,
           uint32_t thread = 0) {
  std::vector<TraceArgument> list;
  for (const std::string& a : args) list.push_back({a.data(), a.size()});
  bool wake;
  return ring.writer.Write(Stamp(number, sequence, thread), list.data(), list.size(), &wake);
}

TraceMessageView Parse(const std::vector<uint8_t>& record) {
  TraceMessageView view;
  std::string error;
  EXPECT_TRUE(ParseTraceMessage(record.data(), record.size(), &view, &error)) << error;
  return view;
}

std::string Text(const TraceArgumentView& a) {
  return std::string(reinterpret_cast<const char*>(a.data), a.size);
}

TEST(RingTest, RecordsCarryTheStampAndArgumentsAcrossManyLaps) {
  Ring ring(kRingMinCapacity);
  std::vector<uint8_t> record;
  // Sizes chosen so that records start at every 8-byte offset and straddle the end of the ring.
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::string> args = {std::string(static_cast<size_t>(i % 97), 'a' + i % 26),
                                     std::string(), std::to_string(i)};
    ASSERT_TRUE(Write(ring, static_cast<uint16_t>(i), args, static_cast<uint64_t>(i) + 1)) << i;
    ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord) << i;
    TraceMessageView view = Parse(record);
    EXPECT_EQ(view.number, static_cast<uint16_t>(i));
    EXPECT_EQ(view.sequence, static_cast<uint64_t>(i) + 1);
    EXPECT_EQ(view.message_flags, 0x2Bu);
    EXPECT_EQ(view.timestamp, 1234u);
    EXPECT_EQ(view.process_id, 77u);
    EXPECT_EQ(view.guid, kGuid);
    ASSERT_EQ(view.arguments.size(), 3u);
    EXPECT_EQ(Text(view.arguments[0]), args[0]);
    EXPECT_EQ(view.arguments[1].size, 0u);
    EXPECT_EQ(Text(view.arguments[2]), args[2]);
  }
  EXPECT_EQ(ring.reader.Next(&record), RingReader::Result::kEmpty);
  EXPECT_GT(ring.header()->tail, 4 * kRingMinCapacity);  // it really went round
  EXPECT_EQ(ring.reader.Dropped(), 0u);
}

TEST(RingTest, FullRingDropsAndCountsUntilTheReaderFreesSpace) {
  Ring ring(kRingMinCapacity);
  std::string payload(1000, 'x');
  int written = 0;
  while (Write(ring, 1, {payload})) ++written;
  // A record takes 8 + 56 + 4 + 1000 bytes, padded to 1072: 61 fit in 64 KiB.
  EXPECT_EQ(written, static_cast<int>(kRingMinCapacity / 1072));
  EXPECT_FALSE(Write(ring, 1, {payload}));
  EXPECT_EQ(ring.reader.Dropped(), 2u);

  std::vector<uint8_t> record;
  ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
  EXPECT_FALSE(Write(ring, 2, {payload}));  // taken, but its space is not yet handed back
  ring.reader.PublishTail();
  EXPECT_TRUE(Write(ring, 2, {payload}));  // room again
  int read = 1;
  while (ring.reader.Next(&record) == RingReader::Result::kRecord) ++read;
  EXPECT_EQ(read, written + 1);
  EXPECT_EQ(Parse(record).number, 2);
  EXPECT_EQ(ring.reader.Dropped(), 3u);
}

TEST(RingTest, MessagesLargerThanARecordMayBeAreDropped) {
  Ring ring(1u << 20);
  std::string huge(kTraceMaxRecordSize, 'x');
  EXPECT_FALSE(Write(ring, 1, {huge}));
  std::string largest(kTraceMaxRecordSize - sizeof(TraceMessageRecord) - 4, 'y');
  EXPECT_TRUE(Write(ring, 2, {largest}));
  EXPECT_EQ(ring.reader.Dropped(), 1u);
  std::vector<uint8_t> record;
  ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
  EXPECT_EQ(record.size(), kTraceMaxRecordSize);
}

TEST(RingTest, WriterRefusesMappingsThatAreNotItsRing) {
  struct Case {
    const char* what;
    uint32_t magic;
    uint32_t version;
    uint64_t capacity;
    size_t mapped;
  };
  const size_t full = RingMappingSize(kRingMinCapacity);
  const Case cases[] = {
      {"good", kRingMagic, kRingVersion, kRingMinCapacity, full},
      {"bad magic", 0x12345678, kRingVersion, kRingMinCapacity, full},
      {"bad version", kRingMagic, 2, kRingMinCapacity, full},
      {"capacity not a power of two", kRingMagic, kRingVersion, kRingMinCapacity - 8, full},
      {"capacity below the minimum", kRingMagic, kRingVersion, kRingMinCapacity / 2, full},
      {"capacity beyond the mapping", kRingMagic, kRingVersion, 2 * kRingMinCapacity, full},
      {"mapping smaller than the header", kRingMagic, kRingVersion, kRingMinCapacity, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> memory(full + 64);
    auto* header = reinterpret_cast<RingHeader*>(memory.data());
    header->magic = c.magic;
    header->version = c.version;
    header->capacity = c.capacity;
    RingWriter writer;
    EXPECT_EQ(writer.Attach(memory.data(), c.mapped), std::string(c.what) == "good");
  }
}

TEST(RingTest, ReaderStopsAtARecordWithAnImpossibleLength) {
  const uint32_t bad_sizes[] = {0, 8, sizeof(TraceMessageRecord) - 1, kTraceMaxRecordSize + 1,
                                4096 /* more than was reserved */};
  for (uint32_t size : bad_sizes) {
    SCOPED_TRACE(size);
    Ring ring(kRingMinCapacity);
    ASSERT_TRUE(Write(ring, 1, {"abc"}));
    // Rewrite the published record's size field.
    std::memcpy(ring.memory + kRingHeaderSize + 8, &size, 4);
    std::vector<uint8_t> record;
    EXPECT_EQ(ring.reader.Next(&record), RingReader::Result::kCorrupt);
  }
}

TEST(RingTest, ABrokenTailNeverGivesWritersMoreThanTheRing) {
  Ring ring(kRingMinCapacity);
  ring.header()->tail = 1u << 30;  // ahead of every reservation
  std::string payload(1000, 'x');
  int written = 0;
  while (Write(ring, 1, {payload})) ++written;
  EXPECT_EQ(written, static_cast<int>(kRingMinCapacity / 1072));
  EXPECT_FALSE(Write(ring, 1, {"abc"}));
  EXPECT_EQ(ring.reader.Dropped(), 2u);
}

// What a reader that gives the ring up counts as lost, and where a final drain stops.
TEST(RingTest, ALeftRingCountsWhatWasNotTakenAndDrainsStopAtTheWritePosition) {
  struct Case {
    const char* what;
    int written;
    int taken;
    bool reserve_unpublished;  // one more reservation whose record is not yet published
    uint64_t left;
  };
  const Case cases[] = {
      {"empty", 0, 0, false, 0},
      {"all taken", 5, 5, false, 0},
      {"some left", 7, 3, false, 4},
      {"a record being written ends the count", 4, 1, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ring ring(kRingMinCapacity);
    for (int i = 0; i < c.written; ++i) ASSERT_TRUE(Write(ring, 1, {"abc"}));
    std::vector<uint8_t> record;
    for (int i = 0; i < c.taken; ++i)
      ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
    if (c.reserve_unpublished) ring.header()->reserve += 128;
    EXPECT_EQ(ring.reader.CountLeft(), c.left);
    EXPECT_EQ(ring.reader.WritePosition(), ring.header()->reserve);
  }

  // A reserve position the reader cannot believe is clamped to what the ring can hold.
  Ring ring(kRingMinCapacity);
  ASSERT_TRUE(Write(ring, 1, {"abc"}));
  std::vector<uint8_t> record;
  ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
  uint64_t tail = ring.reader.Position();
  ring.header()->reserve = tail + 100 * kRingMinCapacity;
  EXPECT_EQ(ring.reader.WritePosition(), tail + kRingMinCapacity);
  EXPECT_EQ(ring.reader.CountLeft(), 1u);  // nothing published there: one unfinished at most
  ring.header()->reserve = tail - 8;
  EXPECT_EQ(ring.reader.WritePosition(), tail);
  EXPECT_EQ(ring.reader.CountLeft(), 0u);
}

TEST(RingTest, OnlyTheFirstWriteAfterTheReaderSleepsAsksForAWakeUp) {
  Ring ring(kRingMinCapacity);
  bool wake = false;
  TraceArgument arg{"x", 1};
  ASSERT_TRUE(ring.writer.Write(Stamp(1), &arg, 1, &wake));
  EXPECT_FALSE(wake);  // the reader is awake
  // A ready record: the reader must not sleep.
  EXPECT_FALSE(ring.reader.PrepareToSleep());
  std::vector<uint8_t> record;
  ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
  EXPECT_TRUE(ring.reader.PrepareToSleep());
  ASSERT_TRUE(ring.writer.Write(Stamp(2), &arg, 1, &wake));
  EXPECT_TRUE(wake);
  ASSERT_TRUE(ring.writer.Write(Stamp(3), &arg, 1, &wake));
  EXPECT_FALSE(wake);
}

// Writers on several threads against one reader: every message arrives once or is counted as
// dropped, and each thread's messages arrive in the order it wrote them.
TEST(RingTest, ConcurrentWritersLoseNothingUncounted) {
  constexpr int kThreads = 4;
  constexpr uint64_t kPerThread = 20000;
  Ring ring(kRingMinCapacity);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> writers;
  std::vector<uint64_t> accepted(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::string text(static_cast<size_t>(t * 13), 't');
      for (uint64_t i = 1; i <= kPerThread; ++i) {
        if (Write(ring, static_cast<uint16_t>(t), {text}, i, static_cast<uint32_t>(t)))
          ++accepted[static_cast<size_t>(t)];
      }
      running.fetch_sub(1);
    });
  }
  std::map<uint32_t, uint64_t> last;
  std::map<uint32_t, uint64_t> received;
  std::vector<uint8_t> record;
  for (;;) {
    bool finished = running.load() == 0;
    RingReader::Result result;
    while ((result = ring.reader.Next(&record)) == RingReader::Result::kRecord) {
      TraceMessageView view = Parse(record);
      ASSERT_EQ(view.number, view.thread_id);
      ASSERT_EQ(view.arguments.size(), 1u);
      ASSERT_EQ(view.arguments[0].size, view.thread_id * 13);
      ASSERT_GT(view.sequence, last[view.thread_id]);
      last[view.thread_id] = view.sequence;
      ++received[view.thread_id];
    }
    ASSERT_NE(result, RingReader::Result::kCorrupt);
    ring.reader.PublishTail();
    if (finished) break;
  }
  for (std::thread& w : writers) w.join();
  uint64_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(received[static_cast<uint32_t>(t)], accepted[static_cast<size_t>(t)]);
    total += received[static_cast<uint32_t>(t)];
  }
  EXPECT_EQ(total + ring.reader.Dropped(), kThreads * kPerThread);
}

}  // namespace
}  // namespace platform::trace_session
