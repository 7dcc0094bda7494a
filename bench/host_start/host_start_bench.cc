// The whole process of `ryhost --version`, beside the floor for a host of this design (a C
// program that loads the crypto library, checks one signature and dlopens one library) and beside
// a C program that only dlopens one library, in the same run. Each iteration starts the program
// with posix_spawn and waits for it; the real time is the figure, and the child's CPU time is
// reported as a counter because a busy machine stretches wall time but not CPU time.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs argv to its end; false when it could not start or did not exit with 0.
bool RunToEnd(const std::vector<std::string>& argv, double* cpu_seconds) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *cpu_seconds += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec * 1e-6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TimeProgram(benchmark::State& state, const std::vector<std::string>& argv) {
  double cpu = 0;
  for (auto _ : state) {
    if (!RunToEnd(argv, &cpu)) {
      state.SkipWithError("the program failed");
      return;
    }
  }
  state.counters["child_cpu_us"] =
      benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
}

const std::string kBin = RY_BENCH_BIN_DIR;
const std::string kModule = kBin + "/system/bcryptprimitives.dll";

void BM_RyhostVersion(benchmark::State& state) {
  TimeProgram(state, {kBin + "/ryhost", "--version"});
}
void BM_FloorProgram(benchmark::State& state) {
  TimeProgram(state, {RY_BENCH_FLOOR_PROGRAM, kModule});
}
void BM_DlopenProgram(benchmark::State& state) {
  TimeProgram(state, {RY_BENCH_DLOPEN_PROGRAM, kModule});
}
BENCHMARK(BM_RyhostVersion)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DlopenProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
