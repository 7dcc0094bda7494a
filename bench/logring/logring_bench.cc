// Log records end to end: writers format a message of two integers and a short string into one
// logger's ring while a reader drains it on its own thread. Measured: the writer's cost per
// record (p50 and p99 of single calls, the clock's own cost taken off) and the records per second
// delivered to the callback, with 1 and 4 writers. Beside it in the same run, spdlog's
// asynchronous logger does the same: the message formatted on the writer's thread and handed to
// one consumer thread whose sink receives it.
//
// Each benchmark runs its scenario once (1,000,000 records with one writer, 500,000 per writer
// with four) and reports counters: p50_ns and p99_ns of the writer's calls, records_per_s
// delivered, ns_per_record (its inverse, which the goal table compares), and writer_cpu_ns, the
// writer threads' CPU time per record (with the two clock reads of each timed call), which a
// machine busy with other work disturbs less than the wall-clock figures. BM_RingDrainAlone
// gives the reader's own rate over a ring filled beforehand.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "logring/logger.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"

#ifdef RY_BENCH_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kText = "short text";

struct Result {
  double p50_ns = 0;
  double p99_ns = 0;
  double delivered_per_second = 0;
  uint64_t delivered = 0;
  uint64_t written = 0;
  double writer_cpu_ns = 0;  // CPU time of the writer threads per record written
};

// The calling thread's CPU time: on a machine shared with other work this varies less than the
// wall clock, since time spent preempted is not counted.
int64_t ThreadCpuNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The cost of one clock read, measured, to take off each timed call.
double ClockCost() {
  std::vector<int64_t> d(100000);
  for (auto& x : d) {
    auto a = Clock::now();
    auto b = Clock::now();
    x = (b - a).count();
  }
  std::sort(d.begin(), d.end());
  return static_cast<double>(d[d.size() / 2]);
}

// Runs writers threads, each timing every one of records calls of write(i), and returns the
// percentiles of the single calls.
template <typename Write>
void TimeWriters(uint32_t writers, uint32_t records, double clock_cost, Write write, Result* out) {
  std::vector<std::vector<int32_t>> samples(writers);
  std::vector<int64_t> cpu(writers);
  std::atomic<uint32_t> ready{0};
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      auto& s = samples[w];
      s.resize(records);
      ready.fetch_add(1);
      while (ready.load() < writers) {
      }
      const int64_t cpu_start = ThreadCpuNanoseconds();
      for (uint32_t i = 0; i < records; ++i) {
        auto a = Clock::now();
        write(w, i);
        auto b = Clock::now();
        s[i] = static_cast<int32_t>(std::min<int64_t>((b - a).count(), INT32_MAX));
      }
      cpu[w] = ThreadCpuNanoseconds() - cpu_start;
    });
  for (auto& t : threads) t.join();
  std::vector<int32_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  out->p50_ns = std::max(0.0, all[all.size() / 2] - clock_cost);
  out->p99_ns = std::max(0.0, all[all.size() * 99 / 100] - clock_cost);
  out->written = all.size();
  int64_t cpu_total = 0;
  for (int64_t c : cpu) cpu_total += c;
  // Includes the two clock reads around each call.
  out->writer_cpu_ns = static_cast<double>(cpu_total) / static_cast<double>(all.size());
}

// ---- The ring -------------------------------------------------------------------------------

std::atomic<uint64_t> g_ring_delivered{0};

int32_t CountRecord(void*, const ry::LogRecord*, uint32_t) {
  g_ring_delivered.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

Result RunRing(uint32_t writers, uint32_t records, double clock_cost) {
  void* logger = nullptr;
  if (ry::IsFailure(ry::CreateLogger(&logger, 64u << 20)) ||
      ry::IsFailure(ry::AttachLogger(logger))) {
    std::fprintf(stderr, "logring_bench: no logger\n");
    std::exit(1);
  }
  g_ring_delivered = 0;
  std::atomic<bool> done{false};
  // The consumer drains, looks again for a while before it sleeps on the event (writers skip the
  // event while it drains), and waits with a short time-out.
  std::thread reader([&] {
    for (;;) {
      const bool finished = done.load();
      uint32_t idle = 0;
      while (idle < 2000) {
        idle = ry::ReadLogRecords(logger, &CountRecord, nullptr) != 0 ? 0 : idle + 1;
      }
      if (finished) return;
      ry::WaitForLogRecords(logger, nullptr, 1);
    }
  });
  Result result;
  const auto start = Clock::now();
  TimeWriters(
      writers, records, clock_cost,
      [](uint32_t w, uint32_t i) {
        ry::WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "value %u and %u: %s", w, i, kText);
      },
      &result);
  done = true;
  reader.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.delivered = g_ring_delivered.load();
  result.delivered_per_second = result.delivered / seconds;
  ry::DetachLogger(logger);
  ry::ReleaseObject(logger);
  return result;
}

// ---- spdlog ---------------------------------------------------------------------------------

#ifdef RY_BENCH_SPDLOG
std::atomic<uint64_t> g_spdlog_delivered{0};

// The consumer: receives every message on the pool's thread and counts it.
class CountingSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    g_spdlog_delivered.fetch_add(1, std::memory_order_relaxed);
  }
  void flush_() override {}
};

Result RunSpdlog(uint32_t writers, uint32_t records, double clock_cost) {
  g_spdlog_delivered = 0;
  auto pool = std::make_shared<spdlog::details::thread_pool>(1u << 16, 1);
  auto sink = std::make_shared<CountingSink>();
  auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                       spdlog::async_overflow_policy::block);
  Result result;
  const auto start = Clock::now();
  TimeWriters(
      writers, records, clock_cost,
      [&](uint32_t w, uint32_t i) { logger->info("value {} and {}: {}", w, i, kText); }, &result);
  while (g_spdlog_delivered.load() < result.written) std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.delivered = g_spdlog_delivered.load();
  result.delivered_per_second = result.delivered / seconds;
  logger.reset();
  pool.reset();
  return result;
}
#endif

uint32_t RecordsPerWriter(uint32_t writers) {
  return writers == 1 ? 1000000 : 500000;
}

void Report(benchmark::State& state, const Result& r) {
  state.counters["p50_ns"] = r.p50_ns;
  state.counters["p99_ns"] = r.p99_ns;
  state.counters["records_per_s"] = r.delivered_per_second;
  state.counters["ns_per_record"] = 1e9 / r.delivered_per_second;
  state.counters["delivered"] = static_cast<double>(r.delivered);
  state.counters["written"] = static_cast<double>(r.written);
  state.counters["writer_cpu_ns"] = r.writer_cpu_ns;
}

double g_clock_cost = 0;

void BM_RingLog(benchmark::State& state) {
  const auto writers = static_cast<uint32_t>(state.range(0));
  Result r;
  for (auto _ : state) r = RunRing(writers, RecordsPerWriter(writers), g_clock_cost);
  Report(state, r);
}
BENCHMARK(BM_RingLog)
    ->ArgName("writers")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The reader alone: a ring filled by one writer beforehand, drained by one call after another;
// records per second delivered to the callback, for comparison with the runs above, where the
// reader shares the ring with writers that run at the same time.
void BM_RingDrainAlone(benchmark::State& state) {
  constexpr uint32_t kRecords = 200000;
  void* logger = nullptr;
  if (ry::IsFailure(ry::CreateLogger(&logger, 64u << 20)) ||
      ry::IsFailure(ry::AttachLogger(logger))) {
    state.SkipWithError("no logger");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kRecords; ++i)
      ry::WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "value %u and %u: %s", 0u, i, kText);
    g_ring_delivered = 0;
    const auto start = Clock::now();
    while (ry::ReadLogRecords(logger, &CountRecord, nullptr) != 0) {
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["records_per_s"] = g_ring_delivered.load() / seconds;
  state.counters["ns_per_record"] = seconds * 1e9 / g_ring_delivered.load();
  ry::DetachLogger(logger);
  ry::ReleaseObject(logger);
}
BENCHMARK(BM_RingDrainAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef RY_BENCH_SPDLOG
void BM_SpdlogAsyncLog(benchmark::State& state) {
  const auto writers = static_cast<uint32_t>(state.range(0));
  Result r;
  for (auto _ : state) r = RunSpdlog(writers, RecordsPerWriter(writers), g_clock_cost);
  Report(state, r);
}
BENCHMARK(BM_SpdlogAsyncLog)
    ->ArgName("writers")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (ry::IsFailure(ry::StartRuntime()) || ry::IsFailure(ry::RegisterLoggerType())) {
    std::fprintf(stderr, "logring_bench: the runtime did not start\n");
    return 1;
  }
  g_clock_cost = ClockCost();
  std::printf("clock read: %.1f ns, taken off every timed call\n", g_clock_cost);
#ifndef RY_BENCH_SPDLOG
  std::printf("spdlog was not found when the build was configured: no baseline in this run\n");
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ry::StopRuntime();
  return 0;
}
