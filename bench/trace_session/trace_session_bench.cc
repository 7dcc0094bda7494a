// An enabled trace point delivered to a trace session in another process, beside the same trace
// point delivered to the in-process capture.
//
// Before anything else the benchmark forks the session process, which enables the host's control
// GUID at level 5 for this process only and counts what it receives. Each run reports, besides the
// time per message, the share of its messages the session received ("delivered") and the share
// dropped because the ring was full ("dropped"): a message that is dropped costs less than one that
// is delivered, so a figure is only good when nearly everything was delivered.
//
// At the end it prints the CPU time per message with 1 and 4 threads beside the goals (at most
// 70 ns on one thread, and with 4 threads at most 1.5 times the one-thread figure), and beside
// them what a design that shares a sequence number and a reserve position between the threads
// would pay for those two read-modify-writes alone.
//
// Threads are pinned: the session process to the first CPU, the benchmark's threads each to a
// CPU of its own after it, so that a figure never depends on where the scheduler put them. The
// repetitions of the benchmarks run interleaved (unless the command line says otherwise), and the
// summary takes their medians.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "platform/trace_capture.h"
#include "platform/trace_session.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace {

struct Counts {
  uint64_t received;
  uint64_t lost;
};

// Pins the calling thread to one CPU: the n-th of the CPUs this process may use, counted round.
void PinToCpu(int n) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int count = CPU_COUNT(&allowed);
  if (count == 0) return;
  int wanted = n % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed) || wanted-- != 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    return;
  }
}

int g_to_session = -1;
int g_from_session = -1;

bool ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The session process: counts the records of the process it traces; on 'c' answers with the
// counts once they have stopped changing, on 'q' (or when the pipe closes) ends.
int SessionProcess(pid_t traced, int commands, int answers) {
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> lost{0};
  platform::TraceSessionOptions options;
  options.name = "bench-" + std::to_string(traced);
  options.process_filter = static_cast<uint32_t>(traced);
  options.buffer_size = 1u << 22;
  std::string error;
  auto session = platform::TraceSession::Start(
      options,
      [&](const uint8_t* record, size_t) {
        platform::TraceRecordHeader header;
        std::memcpy(&header, record, sizeof header);
        if (header.type == platform::kTraceRecordLost) {
          platform::TraceLostRecord l;
          std::memcpy(&l, record, sizeof l);
          lost.fetch_add(l.count, std::memory_order_relaxed);
        } else {
          received.fetch_add(1, std::memory_order_relaxed);
        }
      },
      &error);
  if (session == nullptr) {
    std::fprintf(stderr, "trace_session_bench: %s\n", error.c_str());
    return 1;
  }
  session->Enable(ry::kHostControlGuid, 5, 0x1);
  char ready = 'r';
  if (write(answers, &ready, 1) != 1) return 1;
  char command;
  while (read(commands, &command, 1) == 1 && command == 'c') {
    Counts counts{received.load(), lost.load()};
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      Counts now{received.load(), lost.load()};
      if (now.received == counts.received && now.lost == counts.lost) break;
      counts = now;
    }
    if (write(answers, &counts, sizeof counts) != sizeof counts) return 1;
  }
  session->Stop();
  return 0;
}

Counts Query() {
  Counts counts{};
  char command = 'c';
  if (write(g_to_session, &command, 1) != 1 || !ReadAll(g_from_session, &counts, sizeof counts))
    std::abort();
  return counts;
}

Counts g_before;

void BM_TraceMessageToSessionInOtherProcess(benchmark::State& state) {
  PinToCpu(1 + state.thread_index());
  if (state.thread_index() == 0) g_before = Query();
  uint64_t value = static_cast<uint64_t>(state.thread_index()) << 40;
  for (auto _ : state) {
    RY_TRACE(HostMainResult, value);
    ++value;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Waits for the session to have seen everything, all threads' messages included.
    Counts after = Query();
    double sent = static_cast<double>(state.iterations()) * state.threads();
    state.counters["delivered"] = static_cast<double>(after.received - g_before.received) / sent;
    state.counters["dropped"] = static_cast<double>(after.lost - g_before.lost) / sent;
  }
}
BENCHMARK(BM_TraceMessageToSessionInOtherProcess)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// What every message to a ring shares between the threads of a process: the per-process sequence
// number and the ring's reserve position, each one read-modify-write of a cache line all writers
// use, with about as much work of the writer's own between them as a message takes besides. With
// several threads this is the floor under the cost of a message.
alignas(64) std::atomic<uint64_t> g_shared_sequence{0};
alignas(64) std::atomic<uint64_t> g_shared_reserve{0};

void BM_SharedSequenceAndReservation(benchmark::State& state) {
  PinToCpu(1 + state.thread_index());
  uint64_t local[8] = {};
  for (auto _ : state) {
    g_shared_sequence.fetch_add(1, std::memory_order_relaxed);
    uint64_t position = g_shared_reserve.load(std::memory_order_relaxed);
    while (!g_shared_reserve.compare_exchange_weak(position, position + 80,
                                                   std::memory_order_relaxed)) {
    }
    for (uint64_t& word : local) word = word * 31 + position;  // the writer's own work
    benchmark::DoNotOptimize(local);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedSequenceAndReservation)
    ->Threads(1)
    ->Threads(4)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_TraceMessageToInProcessCapture(benchmark::State& state) {
  uint64_t value = 0;
  {
    platform::TraceCapture capture(ry::kHostControlGuid, 5, 1);
    int64_t batch = 0;
    for (auto _ : state) {
      RY_TRACE(HostMainResult, value);
      ++value;
      if (++batch == 4096) {  // keep the capture's memory bounded
        state.PauseTiming();
        capture.Clear();
        batch = 0;
        state.ResumeTiming();
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  // The capture's end disabled the provider: registering again lets the session enable it anew.
  ry::UnregisterTraceProvider();
  ry::RegisterTraceProvider();
}
BENCHMARK(BM_TraceMessageToInProcessCapture)->Repetitions(5)->ReportAggregatesOnly(true);

// The console report, keeping the median CPU time per message of the session benchmark by thread
// count for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      if (run.run_name.function_name == "BM_TraceMessageToSessionInOtherProcess") {
        cpu_ns[run.threads] = run.GetAdjustedCPUTime();
        delivered[run.threads] = run.counters.count("delivered") != 0
                                     ? static_cast<double>(run.counters.at("delivered"))
                                     : 0;
      } else if (run.run_name.function_name == "BM_SharedSequenceAndReservation") {
        shared_ns[run.threads] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary() const {
    auto one = cpu_ns.find(1);
    auto four = cpu_ns.find(4);
    if (one == cpu_ns.end() || four == cpu_ns.end()) return;
    double goal_four = 1.5 * one->second;
    std::printf("\nTrace message to another process, CPU per message (median of 5)\n");
    std::printf("%-10s | %10s | %10s | %9s | %s\n", "threads", "ryhost", "delivered", "ratio",
                "goal");
    std::printf("%-10s | %7.1f ns | %9.1f%% | %9s | <= 70 ns: %s\n", "1", one->second,
                100 * delivered.at(1), "1.00", one->second <= 70 ? "met" : "NOT met");
    std::printf("%-10s | %7.1f ns | %9.1f%% | %8.2fx | <= 1.5x of 1 thread (%.1f ns): %s\n", "4",
                four->second, 100 * delivered.at(4), four->second / one->second, goal_four,
                four->second <= goal_four ? "met" : "NOT met");
    if (shared_ns.count(1) != 0 && shared_ns.count(4) != 0)
      std::printf("%-10s | %7.1f ns | %10s | %8.2fx | the sequence number and the reserve "
                  "position alone, 4 threads (1 thread: %.1f ns)\n",
                  "floor", shared_ns.at(4), "", shared_ns.at(4) / one->second, shared_ns.at(1));
  }

 private:
  std::map<int, double> cpu_ns;
  std::map<int, double> delivered;
  std::map<int, double> shared_ns;
};

}  // namespace

int main(int argc, char** argv) {
  // Fork while this process has one thread.
  int commands[2], answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) return 1;
  pid_t traced = getpid();
  pid_t session = fork();
  if (session == 0) {
    close(commands[1]);
    close(answers[0]);
    PinToCpu(0);  // its thread and the session's thread it starts
    _exit(SessionProcess(traced, commands[0], answers[1]));
  }
  close(commands[0]);
  close(answers[1]);
  g_to_session = commands[1];
  g_from_session = answers[0];
  char ready;
  if (!ReadAll(g_from_session, &ready, 1)) {
    std::fprintf(stderr, "trace_session_bench: the session did not start\n");
    return 1;
  }
  ry::RegisterTraceProvider();
  if (!ry::trace::Enabled(ry::trace::Level::Verbose)) {
    std::fprintf(stderr, "trace_session_bench: the session did not enable the provider\n");
    return 1;
  }
  // Interleaved repetitions, unless the command line chooses.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  ry::UnregisterTraceProvider();
  char quit = 'q';
  if (write(g_to_session, &quit, 1) != 1) kill(session, SIGTERM);
  waitpid(session, nullptr, 0);
  return 0;
}
