// Sinks of logger handles: a sink is never detached (and so never freed) while a writer is inside
// it, nested deliveries included; handles of a detached sink reach nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/common/trace_registry.h"

namespace platform::trace_internal {
namespace {

constexpr Guid kMessage = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

bool Deliver(TRACEHANDLE logger) {
  return DeliverToSink(logger, 0x2B, &kMessage, 1, nullptr, 0);
}

// Counts its deliveries in its own memory, so that a delivery after it is freed is a
// use-after-free the address sanitizer reports.
class CountingSink final : public TraceSink {
 public:
  void Deliver(uint32_t, const Guid*, uint16_t, const TraceArgument*, size_t) override {
    count.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> count{0};
};

// Holds the delivering thread inside until released; may deliver to another sink from inside.
class GateSink final : public TraceSink {
 public:
  void Deliver(uint32_t, const Guid*, uint16_t, const TraceArgument*, size_t) override {
    if (inner != 0) {
      trace_internal::Deliver(inner);  // a trace point reached from inside a delivery
      return;
    }
    inside = true;
    while (!released.load()) std::this_thread::yield();
  }
  TRACEHANDLE inner = 0;
  std::atomic<bool> inside{false};
  std::atomic<bool> released{false};
};

TEST(SinkTest, DetachWaitsForTheWriterInsideAndNestedDeliveriesKeepTheOuterSink) {
  struct Case {
    const char* what;
    bool nested;  // the writer is inside the detached sink's delivery, inside another sink's
  };
  for (const Case& c : {Case{"direct", false}, Case{"nested", true}}) {
    SCOPED_TRACE(c.what);
    GateSink gate;
    GateSink outer;
    int gate_index = AttachSink(&gate);
    int outer_index = AttachSink(&outer);
    ASSERT_NE(gate_index, 0);
    ASSERT_NE(outer_index, 0);
    // Nested: the writer enters outer, which delivers to gate and waits there; outer is detached.
    outer.inner = MakeLoggerHandle(gate_index, 5, 1);
    int detached = c.nested ? outer_index : gate_index;
    TRACEHANDLE entry = MakeLoggerHandle(c.nested ? outer_index : gate_index, 5, 1);

    std::thread writer([&] { EXPECT_TRUE(Deliver(entry)); });
    while (!gate.inside.load()) std::this_thread::yield();
    std::atomic<bool> detach_returned{false};
    std::thread detacher([&] {
      DetachSink(detached);
      detach_returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(detach_returned.load()) << "detached while a writer was inside";
    gate.released = true;
    writer.join();
    detacher.join();
    EXPECT_TRUE(detach_returned.load());
    EXPECT_FALSE(Deliver(entry)) << "a handle of the detached sink still delivers";
    DetachSink(c.nested ? gate_index : outer_index);
  }
}

// Writers on several threads while sinks come and go: each sink is freed as soon as its detach
// returns; the sanitizers see any delivery that reaches it afterwards.
TEST(SinkTest, SinksFreedRightAfterDetachAreNeverReachedByWriters) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 300;
  std::atomic<TRACEHANDLE> current{0};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> delivered{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&] {
      while (!done.load(std::memory_order_relaxed)) {
        if (Deliver(current.load(std::memory_order_relaxed)))
          delivered.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  uint64_t counted = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto sink = std::make_unique<CountingSink>();
    int index = AttachSink(sink.get());
    ASSERT_NE(index, 0);
    TRACEHANDLE logger = MakeLoggerHandle(index, 5, 1);
    current.store(logger, std::memory_order_relaxed);
    while (sink->count.load(std::memory_order_relaxed) < 10) std::this_thread::yield();
    DetachSink(index);
    EXPECT_FALSE(Deliver(logger));
    counted += sink->count.load(std::memory_order_relaxed);
    // Freed here: writers still holding the handle must not reach it.
  }
  done = true;
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(counted, delivered.load());
}

}  // namespace
}  // namespace platform::trace_internal
