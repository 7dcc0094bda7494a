// The 8-bit formatter beside glibc's snprintf, on a two-integer message into a stack buffer.

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>

#include "platform/format.h"

namespace {

// Times one message through platform::_vsnprintf and std::snprintf in otherwise matching loops, so
// the two results can be compared directly. The variadic wrapper exists because _vsnprintf takes a
// va_list; its small cost counts in the first result.
int Ours(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::_vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

void FormatTwoIntegersOurs(benchmark::State& state) {
  char buffer[128];
  unsigned i = 0;
  for (auto _ : state) {
    int n = Ours(buffer, sizeof buffer, "Loaded %u modules in %d ms", i, 1234567);
    benchmark::DoNotOptimize(n);
    // Counts as a read of all memory, so the stores into buffer must really happen.
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(FormatTwoIntegersOurs);

void FormatTwoIntegersGlibc(benchmark::State& state) {
  char buffer[128];
  unsigned i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "Loaded %u modules in %d ms", i, 1234567);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(FormatTwoIntegersGlibc);

}  // namespace
