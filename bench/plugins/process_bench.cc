// Whole-process time of a ryhost run with trivial fixture plugins beside its baseline:
//
//   BM_RyhostMainAndTwoPlugs  ryhost --main rycon --plug rybus --plug rycomms, from a tree of its
//                             own (ryhost, its system folder, three signed fixture plugins); the
//                             main plugin loads and unloads the two secondary plugins and returns
//   BM_HardenedOverTestSigning  that run from two trees alternately in each iteration: one as
//                             above, one with test signing on in its options (no process-wide
//                             signature policy, so no supervision of executable mappings; the
//                             plugins' loads are signed loads all the same); the counters give
//                             both means and ratio = hardened / test signing
//   BM_DlopenThree            a C program that dlopens three trivial libraries and calls one
//                             function of each
//
// Each iteration spawns the program and waits for it, so the wall time includes exec, the dynamic
// loader and the exit; child_cpu_us is the child's own user and system time. Both run with a warm
// page cache.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Spawns args and waits; returns the exit status (-1 when it did not exit) and adds the child's
// user and system CPU time to *cpu_us.
int Spawn(const std::vector<std::string>& args, double* cpu_us) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *cpu_us += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
             usage.ru_stime.tv_usec;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ryhost beside its system folder and the fixture plugins, as installed.
class Tree {
 public:
  explicit Tree(bool test_signing = false) {
    char pattern[] = "/tmp/ryhost-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    const std::string bin = RY_BIN;
    const std::string fixtures = RY_PLUGIN_FIXTURE_DIR;
    fs::copy_file(bin + "/ryhost", root_ / "ryhost");
    fs::copy(bin + "/system", root_ / "system", fs::copy_options::recursive);
    fs::copy_file(fixtures + "/fixture_main.dll", root_ / "rycon.dll");
    fs::copy_file(fixtures + "/fixture_bus.dll", root_ / "rybus.dll");
    fs::copy_file(fixtures + "/fixture_comms.dll", root_ / "rycomms.dll");
    if (test_signing) {
      fs::remove(root_ / "system" / "code-integrity.conf");
      std::ofstream(root_ / "system" / "code-integrity.conf") << "test-signing = on\n";
    }
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string ryhost() const { return (root_ / "ryhost").string(); }

 private:
  fs::path root_;
};

void RunMainAndTwoPlugs(benchmark::State& state, bool test_signing) {
  Tree tree(test_signing);
  const std::vector<std::string> args = {
      tree.ryhost(), "--main",         "rycon",      "--plug",         "rybus",           "--plug",
      "rycomms",     "--fx-secondary", "--fx-quiet", "--fx-bus-quiet", "--fx-comms-quiet"};
  double cpu_us = 0;
  for (auto _ : state) {
    if (Spawn(args, &cpu_us) != 0) {
      state.SkipWithError("ryhost failed");
      return;
    }
  }
  state.counters["child_cpu_us"] = cpu_us / static_cast<double>(state.iterations());
}

void BM_RyhostMainAndTwoPlugs(benchmark::State& state) {
  RunMainAndTwoPlugs(state, false);
}
BENCHMARK(BM_RyhostMainAndTwoPlugs)->Unit(benchmark::kMicrosecond)->UseRealTime();

double WallMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

void BM_HardenedOverTestSigning(benchmark::State& state) {
  Tree hardened(false);
  Tree relaxed(true);
  auto args = [](const Tree& tree) {
    return std::vector<std::string>{tree.ryhost(),    "--main",     "rycon",
                                    "--plug",         "rybus",      "--plug",
                                    "rycomms",        "--fx-secondary", "--fx-quiet",
                                    "--fx-bus-quiet", "--fx-comms-quiet"};
  };
  const std::vector<std::string> hardened_args = args(hardened);
  const std::vector<std::string> relaxed_args = args(relaxed);
  double cpu_us = 0;
  double hardened_us = 0;
  double relaxed_us = 0;
  for (auto _ : state) {
    double start = WallMicroseconds();
    int a = Spawn(hardened_args, &cpu_us);
    double middle = WallMicroseconds();
    int b = Spawn(relaxed_args, &cpu_us);
    double end = WallMicroseconds();
    if (a != 0 || b != 0) {
      state.SkipWithError("ryhost failed");
      return;
    }
    hardened_us += middle - start;
    relaxed_us += end - middle;
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["hardened_us"] = hardened_us / n;
  state.counters["test_signing_us"] = relaxed_us / n;
  state.counters["ratio"] = relaxed_us > 0 ? hardened_us / relaxed_us : 0;
}
BENCHMARK(BM_HardenedOverTestSigning)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DlopenThree(benchmark::State& state) {
  const std::string dir = RY_BENCH_DIR;
  const std::vector<std::string> args = {dir + "/dlopen_three", dir + "/libtrivial_1.so",
                                         dir + "/libtrivial_2.so", dir + "/libtrivial_3.so"};
  double cpu_us = 0;
  for (auto _ : state) {
    if (Spawn(args, &cpu_us) != 6) {
      state.SkipWithError("dlopen_three failed");
      return;
    }
  }
  state.counters["child_cpu_us"] = cpu_us / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DlopenThree)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
