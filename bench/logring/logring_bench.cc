// Log records end to end: writers format a message of two integers and a short string into one
// logger's ring while a reader drains it on its own thread. Measured: the writer's cost per
// record (p50 and p99 of single calls, the clock's own cost taken off) and the records per second
// delivered to the callback, with 1, 2, 4 and 8 writers. Beside it in the same run, spdlog's
// asynchronous logger does the same: the message formatted on the writer's thread and handed to
// one consumer thread whose sink receives it.
//
// Every thread is pinned, the reader (or spdlog's consumer) to the idlest CPU the process may use
// (over a short look at the start) and writer w to the (w + 1)-th idlest, the same places for
// both loggers. For each writer count the
// two scenarios run kRounds times, alternating (500,000 records in all per round), and each
// benchmark reports the medians over its rounds as counters: p50_ns and p99_ns of the writer's
// calls, records_per_s delivered, ns_per_record (its inverse, which the goal table compares),
// and writer_cpu_ns, the writer threads' CPU time per record (with the two clock reads of each
// timed call). BM_RingDrainAlone gives the reader's own rate over a ring filled beforehand.
//
// The ring's reader is the consumer loop of docs/plugins.md: drain until ReadLogRecords returns
// 0, then WaitForLogRecords, which lingers while records keep coming.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "logring/logger.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/type_table.h"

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

// Idle time of every CPU so far, from /proc/stat (in the kernel's ticks; empty when unreadable).
std::map<int, uint64_t> IdleTicks() {
  std::map<int, uint64_t> idle;
  FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return idle;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    int cpu = 0;
    unsigned long long user, nice, system, idle_ticks;
    if (std::sscanf(line, "cpu%d %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                    &idle_ticks) == 5)
      idle[cpu] = idle_ticks;
  }
  std::fclose(f);
  return idle;
}

// The CPUs this process may run on, the idlest first over a short look when the benchmark
// starts (the machine may be shared with other work); thread i of a scenario goes to the i-th
// (modulo), the same places for both loggers and every round.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  if (cpus.empty()) cpus.push_back(0);
  const std::map<int, uint64_t> before = IdleTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::map<int, uint64_t> after = IdleTicks();
  auto idle = [&](int c) {
    auto a = after.find(c);
    auto b = before.find(c);
    return a == after.end() || b == before.end() ? 0 : a->second - b->second;
  };
  std::stable_sort(cpus.begin(), cpus.end(), [&](int x, int y) { return idle(x) > idle(y); });
  return cpus;
}

// Pins the calling thread to the place-th CPU of that order: 0 is the consumer's, w + 1 writer
// w's.
void PinTo(uint32_t place) {
  static const std::vector<int> cpus = AllowedCpus();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[place % cpus.size()], &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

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
      PinTo(w + 1);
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
  // Every page of the ring touched once through both views before the timed writes, as the
  // baseline's queue is allocated and filled before it logs.
  const uint32_t capacity =
      static_cast<ry::LoggerPrefix*>(ry::GetObjectPrefix(logger))->reader_control->capacity;
  for (uint64_t bytes = 0; bytes < 2ull * capacity; bytes += 1000 * 256) {
    for (uint32_t i = 0; i < 1000; ++i)
      ry::WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "warm-up %u: %s", i, kText);
    while (ry::ReadLogRecords(logger, &CountRecord, nullptr) != 0) {
    }
  }
  g_ring_delivered = 0;
  std::atomic<bool> done{false};
  // The consumer loop plugins use: drain until the ring reports nothing more, then wait.
  std::thread reader([&] {
    PinTo(0);
    for (;;) {
      const bool finished = done.load();
      while (ry::ReadLogRecords(logger, &CountRecord, nullptr) != 0) {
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
  auto pool = std::make_shared<spdlog::details::thread_pool>(1u << 16, 1, [] { PinTo(0); });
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

constexpr uint32_t kRoundRecords = 500000;
constexpr int kRounds = 5;

uint32_t RecordsPerWriter(uint32_t writers) {
  return kRoundRecords / writers;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The medians of a scenario's rounds.
Result MedianOf(const std::vector<Result>& runs) {
  auto of = [&](double Result::*field) {
    std::vector<double> v;
    for (const Result& r : runs) v.push_back(r.*field);
    return Median(v);
  };
  Result m;
  m.p50_ns = of(&Result::p50_ns);
  m.p99_ns = of(&Result::p99_ns);
  m.delivered_per_second = of(&Result::delivered_per_second);
  m.writer_cpu_ns = of(&Result::writer_cpu_ns);
  uint64_t delivered = runs.front().delivered, written = runs.front().written;
  for (const Result& r : runs) {
    delivered = std::min(delivered, r.delivered);
    written = std::min(written, r.written);
  }
  m.delivered = delivered;  // the fewest of any round: all of them when nothing was dropped
  m.written = written;
  return m;
}

double g_clock_cost = 0;

// Both loggers' medians for one writer count, measured once in alternating rounds and then
// reported by each logger's benchmark.
struct Medians {
  Result ring;
  Result spdlog;
};
const Medians& Interleaved(uint32_t writers) {
  static std::map<uint32_t, Medians> done;
  auto found = done.find(writers);
  if (found != done.end()) return found->second;
  std::vector<Result> ring, spd;
  for (int round = 0; round < kRounds; ++round) {
    ring.push_back(RunRing(writers, RecordsPerWriter(writers), g_clock_cost));
#ifdef RY_BENCH_SPDLOG
    spd.push_back(RunSpdlog(writers, RecordsPerWriter(writers), g_clock_cost));
#endif
  }
  Medians m;
  m.ring = MedianOf(ring);
  if (!spd.empty()) m.spdlog = MedianOf(spd);
  return done.emplace(writers, m).first->second;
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

void BM_RingLog(benchmark::State& state) {
  const auto writers = static_cast<uint32_t>(state.range(0));
  const Medians* m = nullptr;
  for (auto _ : state) m = &Interleaved(writers);
  Report(state, m->ring);
}
BENCHMARK(BM_RingLog)
    ->ArgName("writers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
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
  const Medians* m = nullptr;
  for (auto _ : state) m = &Interleaved(writers);
  Report(state, m->spdlog);
}
BENCHMARK(BM_SpdlogAsyncLog)
    ->ArgName("writers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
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
  PinTo(0);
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
