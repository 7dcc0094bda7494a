// The shared-memory message ring, writer and reader in one process over one mapping (so the
// thread sanitizer sees both sides).

#include "platform/common/trace_session_ring.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace_session.h"
#include "tests/support/stress.h"

// The thread sanitizer delivers a signal only where the thread calls into the system.
#if defined(__SANITIZE_THREAD__)
#define RY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RY_THREAD_SANITIZER 1
#endif
#endif
#ifndef RY_THREAD_SANITIZER
#define RY_THREAD_SANITIZER 0
#endif

namespace platform::trace_session {
namespace {

template <typename T>
std::atomic_ref<T> Atomic(T& field) {
  return std::atomic_ref<T>(field);
}

// Stamp hands out a pointer to this, so it needs static storage.
constexpr Guid kGuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Ring {
  explicit Ring(uint64_t capacity, uint32_t buffers = 3)
      : capacity(capacity), buffers(buffers), size(RingMappingSize(capacity, buffers)) {
    memory = static_cast<uint8_t*>(std::aligned_alloc(64, size));
    std::memset(memory, 0, size);
    InitRing(memory, capacity, buffers);
    EXPECT_TRUE(writer.Attach(memory, size));
    reader.Attach(memory);
  }
  ~Ring() { std::free(memory); }
  BufferHeader* buffer(uint32_t index) {
    return reinterpret_cast<BufferHeader*>(memory + sizeof(RingHeader)) + index;
  }
  // The buffer the calling thread writes to, and the start of its data.
  BufferHeader* own() { return buffer(writer.BufferOfThisThread()); }
  uint8_t* own_data() {
    return memory + RingHeadersSize(buffers) + capacity * writer.BufferOfThisThread();
  }

  uint64_t capacity;
  uint32_t buffers;
  size_t size;
  uint8_t* memory;
  RingWriter writer;
  RingReader reader;
};

MessageStamp Stamp(uint16_t number, uint32_t thread = 0, uint64_t timestamp = 1234,
                   uint32_t flags = 0x2B) {
  return {flags, thread, timestamp, 77, number, &kGuid};
}

bool Write(Ring& ring, uint16_t number, const std::vector<std::string>& args, uint32_t thread = 0,
           uint64_t timestamp = 1234, uint32_t flags = 0x2B) {
  std::vector<TraceArgument> list;
  for (const std::string& a : args) list.push_back({a.data(), a.size()});
  bool wake;
  return ring.writer.Write(Stamp(number, thread, timestamp, flags), list.data(), list.size(),
                           &wake);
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

// Most cases run twice: with one buffer every message goes to the shared buffer; with three the
// test's thread has a buffer of its own.
constexpr uint32_t kBufferCounts[] = {1, 3};

TEST(RingTest, RecordsCarryTheStampAndArgumentsAcrossManyLaps) {
  for (uint32_t buffers : kBufferCounts) {
    SCOPED_TRACE(buffers);
    Ring ring(kRingMinCapacity, buffers);
    std::vector<uint8_t> record;
    // Sizes chosen so that records start at every 8-byte offset and straddle the buffer's end.
    for (int i = 0; i < 5000; ++i) {
      std::vector<std::string> args = {std::string(static_cast<size_t>(i % 97), 'a' + i % 26),
                                       std::string(), std::to_string(i)};
      ASSERT_TRUE(Write(ring, static_cast<uint16_t>(i), args, 5, 1234 + static_cast<uint64_t>(i)))
          << i;
      ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord) << i;
      TraceMessageView view = Parse(record);
      EXPECT_EQ(view.number, static_cast<uint16_t>(i));
      EXPECT_EQ(view.sequence, static_cast<uint64_t>(i) + 1);  // the reader's numbering
      EXPECT_EQ(view.message_flags, 0x2Bu);
      EXPECT_EQ(view.thread_id, 5u);
      EXPECT_EQ(view.timestamp, 1234u + static_cast<uint64_t>(i));
      EXPECT_EQ(view.process_id, 77u);
      EXPECT_EQ(view.guid, kGuid);
      ASSERT_EQ(view.arguments.size(), 3u);
      EXPECT_EQ(Text(view.arguments[0]), args[0]);
      EXPECT_EQ(view.arguments[1].size, 0u);
      EXPECT_EQ(Text(view.arguments[2]), args[2]);
    }
    EXPECT_EQ(ring.reader.Next(&record), RingReader::Result::kEmpty);
    EXPECT_GT(ring.own()->tail, 4 * kRingMinCapacity);  // it really went round
    EXPECT_EQ(ring.reader.Dropped(), 0u);
  }
}

TEST(RingTest, FullRingDropsAndCountsUntilTheReaderFreesSpace) {
  for (uint32_t buffers : kBufferCounts) {
    SCOPED_TRACE(buffers);
    Ring ring(kRingMinCapacity, buffers);
    std::string payload(1000, 'x');
    int written = 0;
    while (Write(ring, 1, {payload})) ++written;
    // A record takes 8 + 56 + 4 + 1000 bytes, padded to 1072: 61 fit in 64 KiB.
    EXPECT_EQ(written, static_cast<int>(kRingMinCapacity / 1072));
    EXPECT_FALSE(Write(ring, 1, {payload}));
    EXPECT_EQ(ring.reader.Dropped(), 2u);
    EXPECT_EQ(ring.own()->dropped, 2u);  // counted in the buffer that had no room

    std::vector<uint8_t> record;
    ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
    EXPECT_FALSE(Write(ring, 1, {payload}));  // taken, but its space is not yet handed back
    ring.reader.PublishTail();
    EXPECT_TRUE(Write(ring, 2, {payload}));  // room again
    int read = 1;
    while (ring.reader.Next(&record) == RingReader::Result::kRecord) ++read;
    EXPECT_EQ(read, written + 1);
    EXPECT_EQ(Parse(record).number, 2);
    EXPECT_EQ(ring.reader.Dropped(), 3u);
  }
}

TEST(RingTest, MessagesLargerThanARecordMayBeAreDropped) {
  Ring ring(1u << 20, 2);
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
    uint32_t buffers;
    size_t mapped;
  };
  const size_t full = RingMappingSize(kRingMinCapacity, 2);
  const Case cases[] = {
      {"good", kRingMagic, kRingVersion, kRingMinCapacity, 2, full},
      {"bad magic", 0x12345678, kRingVersion, kRingMinCapacity, 2, full},
      {"an earlier version", kRingMagic, 1, kRingMinCapacity, 2, full},
      {"capacity not a power of two", kRingMagic, kRingVersion, kRingMinCapacity - 8, 2, full},
      {"capacity below the minimum", kRingMagic, kRingVersion, kRingMinCapacity / 2, 2, full},
      {"capacity beyond the mapping", kRingMagic, kRingVersion, 2 * kRingMinCapacity, 2, full},
      {"no buffer", kRingMagic, kRingVersion, kRingMinCapacity, 0, full},
      {"buffers beyond the mapping", kRingMagic, kRingVersion, kRingMinCapacity, 3, full},
      {"more buffers than a ring has", kRingMagic, kRingVersion, kRingMinCapacity / 2,
       kRingMaxBuffers + 1, full},
      {"mapping smaller than the header", kRingMagic, kRingVersion, kRingMinCapacity, 2, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> memory(full + 64);
    auto* header = reinterpret_cast<RingHeader*>(memory.data());
    header->magic = c.magic;
    header->version = c.version;
    header->capacity = c.capacity;
    header->buffer_count = c.buffers;
    RingWriter writer;
    EXPECT_EQ(writer.Attach(memory.data(), c.mapped), std::string(c.what) == "good");
  }
}

TEST(RingTest, ReaderStopsAtARecordWithAnImpossibleLength) {
  const uint32_t bad_sizes[] = {0, 8, sizeof(TraceMessageRecord) - 1, kTraceMaxRecordSize + 1,
                                4096 /* more than was reserved */};
  for (uint32_t buffers : kBufferCounts) {
    for (uint32_t size : bad_sizes) {
      SCOPED_TRACE(testing::Message() << buffers << " buffers, size " << size);
      Ring ring(kRingMinCapacity, buffers);
      ASSERT_TRUE(Write(ring, 1, {"abc"}));
      // Rewrite the published record's size field.
      std::memcpy(ring.own_data() + 8, &size, 4);
      std::vector<uint8_t> record;
      EXPECT_EQ(ring.reader.Next(&record), RingReader::Result::kCorrupt);
    }
  }
}

TEST(RingTest, ABrokenTailNeverGivesWritersMoreThanTheRing) {
  for (uint32_t buffers : kBufferCounts) {
    SCOPED_TRACE(buffers);
    Ring ring(kRingMinCapacity, buffers);
    ring.own()->tail = 1u << 30;  // ahead of every reservation
    std::string payload(1000, 'x');
    int written = 0;
    while (Write(ring, 1, {payload})) ++written;
    EXPECT_EQ(written, static_cast<int>(kRingMinCapacity / 1072));
    EXPECT_FALSE(Write(ring, 1, {"abc"}));
    EXPECT_EQ(ring.reader.Dropped(), 2u);
  }
}

// What a reader that gives the ring up counts as lost, and where a final drain stops.
TEST(RingTest, ALeftRingCountsWhatWasNotTakenAndDrainsStopAtTheEndMarked) {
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
  for (uint32_t buffers : kBufferCounts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << buffers << " buffers, " << c.what);
      Ring ring(kRingMinCapacity, buffers);
      for (int i = 0; i < c.written; ++i) ASSERT_TRUE(Write(ring, 1, {"abc"}));
      std::vector<uint8_t> record;
      for (int i = 0; i < c.taken; ++i)
        ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
      if (c.reserve_unpublished) ring.own()->reserve += 128;
      EXPECT_EQ(ring.reader.CountLeft(), c.left);
    }

    // After the end is marked, what is written later is left, not taken.
    Ring ring(kRingMinCapacity, buffers);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Write(ring, 1, {"abc"}));
    ring.reader.MarkEnd();
    EXPECT_FALSE(ring.reader.ReachedEnd());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Write(ring, 2, {"abc"}));
    std::vector<uint8_t> record;
    int taken = 0;
    ring.reader.BeginPass();  // never beyond the mark
    while (ring.reader.Next(&record) == RingReader::Result::kRecord) {
      EXPECT_EQ(Parse(record).number, 1);
      ++taken;
    }
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(ring.reader.ReachedEnd());
    EXPECT_EQ(ring.reader.CountLeft(), 2u);
    EXPECT_EQ(ring.reader.Sequence(), 3u);

    // A reserve position the reader cannot believe is clamped to what the buffer can hold.
    uint64_t tail = ring.own()->reserve;
    ring.own()->reserve = tail + 100 * kRingMinCapacity;
    EXPECT_EQ(ring.reader.CountLeft(), 2u + 1u);  // nothing published beyond: one unfinished
    ring.own()->reserve = 8;
    EXPECT_EQ(ring.reader.CountLeft(), 0u);
  }
}

TEST(RingTest, OnlyTheFirstWriteAfterTheReaderSleepsAsksForAWakeUp) {
  for (uint32_t buffers : kBufferCounts) {
    SCOPED_TRACE(buffers);
    Ring ring(kRingMinCapacity, buffers);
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
    ring.reader.Woken();
  }
}

// Runs f on a thread of its own and waits for it to end; as the backend does for every thread
// that delivered, its end gives back its buffers.
template <typename F>
void OnAnotherThread(F f) {
  std::thread([&] {
    f();
    ReleaseThreadTicket();
  }).join();
}

TEST(RingTest, ThreadsWriteToBuffersOfTheirOwnAndGiveThemBackWhenTheyEnd) {
  Ring ring(kRingMinCapacity, 3);
  std::atomic<int> stage{0};
  uint32_t first = 0, second = 0, third = 0;
  // Two threads at once take the two buffers a ring of three has for threads; a third at the
  // same time finds none and shares buffer 0.
  std::thread a([&] {
    first = ring.writer.BufferOfThisThread();
    EXPECT_TRUE(Write(ring, 1, {"a"}, 1, 10));
    stage.fetch_add(1);
    while (stage.load() < 3) std::this_thread::yield();
    ReleaseThreadTicket();
  });
  std::thread b([&] {
    while (stage.load() < 1) std::this_thread::yield();
    second = ring.writer.BufferOfThisThread();
    EXPECT_TRUE(Write(ring, 2, {"b"}, 2, 20));
    stage.fetch_add(1);
    while (stage.load() < 3) std::this_thread::yield();
    ReleaseThreadTicket();
  });
  while (stage.load() < 2) std::this_thread::yield();
  OnAnotherThread([&] {
    third = ring.writer.BufferOfThisThread();
    ASSERT_TRUE(Write(ring, 3, {"c"}, 3, 30));
  });
  stage.store(3);
  a.join();
  b.join();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(third, 0u);
  EXPECT_EQ(ring.buffer(0)->reserve, ring.buffer(first)->reserve);  // one record each

  // Those threads have ended: a new one takes a buffer one of them owned, and its records follow
  // the ended thread's there. A thread that has not ended keeps its buffer.
  uint32_t fourth = 0;
  OnAnotherThread([&] {
    fourth = ring.writer.BufferOfThisThread();
    ASSERT_TRUE(Write(ring, 4, {"d"}, 4, 40));
  });
  EXPECT_TRUE(fourth == first || fourth == second) << fourth;
  std::vector<uint8_t> record;
  for (uint16_t number = 1; number <= 4; ++number) {
    ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
    EXPECT_EQ(Parse(record).number, number);
  }
  EXPECT_EQ(ring.reader.Next(&record), RingReader::Result::kEmpty);
}

TEST(RingTest, TheReaderMergesTheBuffersByTimestampAndNumbersWhatItHandsOut) {
  struct Message {
    uint64_t timestamp;
    uint32_t flags;
  };
  // Three threads, alive together so that each keeps a buffer of its own, each writing in its
  // own order; the third's message does not ask for a sequence number and takes none.
  const std::vector<std::vector<Message>> threads = {
      {{10, 0x2B}, {30, 0x2B}, {50, 0x2B}}, {{20, 0x2B}, {40, 0x2B}}, {{35, 0x2A}}};
  Ring ring(kRingMinCapacity, 4);
  std::atomic<size_t> written{0};
  std::vector<std::thread> writers;
  for (size_t t = 0; t < threads.size(); ++t) {
    writers.emplace_back([&, t] {
      for (const Message& m : threads[t])
        EXPECT_TRUE(Write(ring, static_cast<uint16_t>(t), {"x"}, 0, m.timestamp, m.flags));
      written.fetch_add(1);
      while (written.load() < threads.size()) std::this_thread::yield();
    });
  }
  for (std::thread& w : writers) w.join();
  const uint64_t stamps[] = {10, 20, 30, 35, 40, 50};
  const uint64_t sequences[] = {1, 2, 3, 0, 4, 5};
  std::vector<uint8_t> record;
  for (size_t i = 0; i < std::size(stamps); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(ring.reader.Next(&record), RingReader::Result::kRecord);
    TraceMessageView view = Parse(record);
    EXPECT_EQ(view.timestamp, stamps[i]);
    EXPECT_EQ(view.sequence, sequences[i]);
  }
  EXPECT_EQ(ring.reader.Next(&record), RingReader::Result::kEmpty);
  EXPECT_EQ(ring.reader.Sequence(), 5u);
  EXPECT_EQ(ring.buffer(0)->reserve, 0u);  // nothing went to the shared buffer
}

// A signal handler that traces while its thread is inside a write of its own: the handler's
// message goes to the shared buffer, and neither write damages the other.
Ring* g_signal_ring = nullptr;
std::atomic<uint64_t> g_handler_writes{0};

void WriteFromSignalHandler(int) {
  const char text[] = "from the handler";
  TraceArgument argument{text, sizeof text};
  bool wake;
  g_signal_ring->writer.Write(Stamp(2), &argument, 1, &wake);
  g_handler_writes.fetch_add(1, std::memory_order_relaxed);
}

TEST(RingTest, AMessageFromASignalHandlerInsideAWriteGoesToTheSharedBuffer) {
  Ring ring(1u << 20, 3);
  g_signal_ring = &ring;
  g_handler_writes.store(0);
  struct sigaction action {};
  action.sa_handler = WriteFromSignalHandler;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<bool> done{false};
  pthread_t writer = pthread_self();
  std::thread signaller([&] {
    while (!done.load()) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  uint64_t accepted = 0, received = 0, handled = 0;
  uint64_t last = 0;
  std::vector<uint8_t> record;
  auto drain = [&] {
    RingReader::Result result;
    while ((result = ring.reader.Next(&record)) == RingReader::Result::kRecord) {
      TraceMessageView view = Parse(record);
      ASSERT_EQ(view.arguments.size(), 1u);
      if (view.number == 2) {
        EXPECT_EQ(Text(view.arguments[0]), std::string("from the handler", 17));
        ++handled;
      } else {
        ASSERT_EQ(view.number, 1);
        std::string text = Text(view.arguments[0]);
        uint64_t index = std::stoull(text);
        ASSERT_TRUE(received == 0 || index > last) << text;
        ASSERT_EQ(text.size(), std::to_string(index).size() + index % 1000);
        last = index;
        ++received;
      }
    }
    ASSERT_EQ(result, RingReader::Result::kEmpty);
    ring.reader.PublishTail();
  };
  // Until signals have come both inside a write (the shared buffer has records) and outside one,
  // or for long enough that they would have.
  auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(RY_THREAD_SANITIZER ? 1 : 20);
  uint64_t attempts = 0;
  for (uint64_t i = 0;; ++i) {
    ++attempts;
    accepted += Write(ring, 1, {std::to_string(i) + std::string(i % 1000, '.')});
    if (i % 200 == 199) {
      drain();
      if ((i >= 5000 && Atomic(ring.buffer(0)->reserve).load() > 0) ||
          std::chrono::steady_clock::now() > until)
        break;
    }
  }
  done.store(true);
  signaller.join();
  // A signal still pending is discarded once the signal is ignored; then the old action is safe.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, nullptr), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
  drain();
  // Every message is received or counted as dropped, once.
  EXPECT_EQ(received, accepted);
  EXPECT_EQ(received + handled + ring.reader.Dropped(), attempts + g_handler_writes.load());
#if !RY_THREAD_SANITIZER
  EXPECT_GT(ring.buffer(0)->reserve, 0u) << "no signal arrived while the thread was writing";
#endif
}

// Writers on more threads than the ring has buffers for, against one reader: every message
// arrives once or is counted as dropped, each thread's messages arrive in the order it wrote
// them, and the sequence numbers the reader gives run 1, 2, 3 ... in the order it hands out.
TEST(RingTest, ConcurrentWritersLoseNothingUncounted) {
  const int kThreads = ::ry::test::StressThreads(4);
  const uint64_t kPerThread = ::ry::test::StressRounds(uint64_t{20000});
  // Two threads on their own buffers, the others sharing buffer 0.
  Ring ring(kRingMinCapacity, 3);
  std::atomic<int> running{kThreads};
  std::atomic<uint64_t> clock{0};
  std::vector<std::thread> writers;
  std::vector<uint64_t> accepted(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::string text(static_cast<size_t>(t * 13), 't');
      for (uint64_t i = 1; i <= kPerThread; ++i) {
        std::string index = std::to_string(i);
        if (Write(ring, static_cast<uint16_t>(t), {text, index}, static_cast<uint32_t>(t),
                  clock.fetch_add(1, std::memory_order_relaxed)))
          ++accepted[static_cast<size_t>(t)];
      }
      running.fetch_sub(1);
    });
  }
  std::map<uint32_t, uint64_t> last;
  std::map<uint32_t, uint64_t> received;
  uint64_t sequence = 0;
  std::vector<uint8_t> record;
  for (;;) {
    bool finished = running.load() == 0;
    RingReader::Result result;
    ring.reader.BeginPass();
    while ((result = ring.reader.Next(&record)) == RingReader::Result::kRecord) {
      TraceMessageView view = Parse(record);
      ASSERT_EQ(view.number, view.thread_id);
      ASSERT_EQ(view.arguments.size(), 2u);
      ASSERT_EQ(view.arguments[0].size, view.thread_id * 13);
      uint64_t index = std::stoull(Text(view.arguments[1]));
      ASSERT_GT(index, last[view.thread_id]);
      last[view.thread_id] = index;
      ASSERT_EQ(view.sequence, ++sequence);
      ++received[view.thread_id];
    }
    ASSERT_NE(result, RingReader::Result::kCorrupt);
    ring.reader.PublishTail();
    if (finished) {
      ring.reader.BeginPass();
      if (ring.reader.Next(&record) == RingReader::Result::kEmpty) break;
      FAIL() << "a record published after every writer ended was not taken";
    }
  }
  for (std::thread& w : writers) w.join();
  uint64_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(received[static_cast<uint32_t>(t)], accepted[static_cast<size_t>(t)]);
    total += received[static_cast<uint32_t>(t)];
  }
  EXPECT_EQ(total + ring.reader.Dropped(), kThreads * kPerThread);
  EXPECT_EQ(ring.reader.CountLeft(), 0u);
}

}  // namespace
}  // namespace platform::trace_session
