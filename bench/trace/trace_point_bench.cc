// The cost of a trace point: disabled (provider registered, not enabled) beside an empty loop
// body, and enabled with the in-process capture.

#include <benchmark/benchmark.h>

#include "platform/trace_capture.h"
#include "base/status.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace {

// The baseline for the two benchmarks below: they run the same counter and DoNotOptimize, so the
// time they add to this one is the trace point's.
void BM_EmptyLoopBody(benchmark::State& state) {
  uint64_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    ++value;
  }
}
BENCHMARK(BM_EmptyLoopBody);

void BM_TracePointDisabled(benchmark::State& state) {
  ry::RegisterTraceProvider();
  uint64_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    RY_TRACE(HostMainResult, value);
    ++value;
  }
  ry::UnregisterTraceProvider();
}
BENCHMARK(BM_TracePointDisabled);

// Registers nothing itself; the benchmarks that register the provider unregister it before
// returning, so this one finds it unregistered in whatever order they run.
void BM_TracePointUnregistered(benchmark::State& state) {
  uint64_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    RY_TRACE(HostMainResult, value);
    ++value;
  }
}
BENCHMARK(BM_TracePointUnregistered);

void BM_TracePointEnabledCapture(benchmark::State& state) {
  ry::RegisterTraceProvider();
  uint64_t value = 0;
  {
    // The inner block destroys the capture before the provider is unregistered below.
    platform::TraceCapture capture(ry::kHostControlGuid, 5, 1);
    int64_t batch = 0;
    for (auto _ : state) {
      RY_TRACE(HostMainResult, value);
      ++value;
      // Clearing happens with the timer paused, so it stays out of the result; 10000 iterations
      // clear twice and leave 1808 messages for the destructor.
      if (++batch == 4096) {  // keep the capture's memory bounded
        state.PauseTiming();
        capture.Clear();
        batch = 0;
        state.ResumeTiming();
      }
    }
  }
  ry::UnregisterTraceProvider();
}
BENCHMARK(BM_TracePointEnabledCapture);

}  // namespace

BENCHMARK_MAIN();
