// Signed module loads beside the dynamic loader alone and beside their floor, in one run.
//
// A module once loaded stays loaded, and a second dlopen of a loaded file only counts a
// reference, so every iteration loads a module that is not loaded: the timer covers the load
// alone; the module is then unloaded (dlclose, FreeLibrary) outside the timer, and the first
// iteration checks that it really went away. The file is the same each time (warm page cache for
// every variant alike).
//
// Times are the loading thread's CPU time (CLOCK_THREAD_CPUTIME_ID, which counts the work the
// kernel does for the thread: copying, page faults, mapping): the machines this runs on are
// shared, and wall time there measures the neighbours as much as the loader.
//
//   BM_Dlopen          dlopen(path) of the signed file: the dynamic loader alone
//   BM_LoadUnsigned    LoadLibraryExW without a signature: open once, dlopen /proc/self/fd/N
//   BM_LoadSigned      LoadLibraryExW with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET: copy into a
//                      sealed memfd hashing on the way, verify the signature, dlopen the copy
//   BM_Floor           dlopen(path), SHA-256 of the whole file (read from a mapping of it, with
//                      OpenSSL, which uses the CPU's SHA instructions) and one Ed25519
//                      verification of that digest (libsodium, the faster of the two here):
//                      what a signed load cannot do without
//   BM_SignedOverFloor a signed load and the floor, alternating in each iteration; the counters
//                      give both means and ratio = signed / floor (the loader's own work is
//                      ratio - 1)
//   BM_SignedFilterOnOff a signed load in a child process without the signature policy and one
//                      in a child with it (every executable segment then goes through the
//                      supervisor of executable mappings), alternating in each iteration; both
//                      children are pinned to one CPU with all their threads. Wall time, since
//                      the supervisor's work is on a thread of its own; the counters give both
//                      means and ratio = with / without

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/hardening.h"
#include "platform/modules.h"

namespace {

std::string ModulePath(int64_t which) {
  return std::string(RY_BENCH_MODULE_DIR) + (which == 0 ? "/small.dll" : "/large.dll");
}

std::u16string Wide(const std::string& s) {
  return {s.begin(), s.end()};
}

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// SHA-256 of the whole file at path, read through one mapping of it. False when unreadable.
bool HashFile(const std::string& path, uint8_t digest[32]) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
  void* view = ok ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                  : MAP_FAILED;
  close(fd);
  if (view == MAP_FAILED) return false;
  unsigned length = 0;
  const auto file_size = static_cast<size_t>(st.st_size);
  ok = EVP_Digest(view, file_size, digest, &length, EVP_sha256(), nullptr) == 1;
  munmap(view, static_cast<size_t>(st.st_size));
  return ok;
}

// One Ed25519 key and a signature of a 32-byte digest with it: the verification a signed load
// makes.
class DigestCheck {
 public:
  DigestCheck() {
    uint8_t secret[crypto_sign_ed25519_SECRETKEYBYTES];
    for (size_t i = 0; i < sizeof digest_; ++i) digest_[i] = static_cast<uint8_t>(i * 7);
    ok_ = sodium_init() >= 0 && crypto_sign_ed25519_keypair(raw_, secret) == 0 &&
          crypto_sign_ed25519_detached(signature_, nullptr, digest_, sizeof digest_, secret) == 0;
  }

  // The digest of the file is checked against a signature of another digest: the work is the
  // same, so the result is compared with the expected refusal.
  bool Verify(const uint8_t digest[32]) const {
    if (!ok_) return false;
    bool same = std::equal(digest, digest + 32, digest_);
    return (crypto_sign_ed25519_verify_detached(signature_, digest, 32, raw_) == 0) == same;
  }

 private:
  uint8_t raw_[32];
  uint8_t digest_[32];
  uint8_t signature_[64];
  bool ok_ = false;
};

const DigestCheck& TheDigestCheck() {
  static const DigestCheck check;
  return check;
}

bool Unloaded(const std::string& path) {
  void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (again == nullptr) return true;
  dlclose(again);
  return false;
}

// One load: timed, then undone outside the timer. False when the load failed or the module
// stayed loaded after its first unload.
struct Loader {
  std::string path;
  std::u16string wide;
  bool first = true;

  double Dlopen(bool* ok) {
    double start = ThreadSeconds();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    double took = ThreadSeconds() - start;
    *ok = module != nullptr;
    if (module != nullptr) dlclose(module);
    return took;
  }
  double Floor(bool* ok) {
    double start = ThreadSeconds();
    uint8_t digest[32];
    bool valid = HashFile(path, digest);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    valid = valid && TheDigestCheck().Verify(digest);
    double took = ThreadSeconds() - start;
    *ok = module != nullptr && valid;
    if (module != nullptr) dlclose(module);
    return took;
  }
  double Platform(uint32_t flags, bool* ok) {
    double start = ThreadSeconds();
    platform::HMODULE module = platform::LoadLibraryExW(wide.c_str(), nullptr, flags);
    double took = ThreadSeconds() - start;
    *ok = module != nullptr;
    if (module != nullptr) platform::FreeLibrary(module);
    return took;
  }
  bool CheckGone(bool ok) {
    if (!ok || !first) return ok;
    first = false;
    return Unloaded(path);
  }
};

Loader LoaderFor(benchmark::State& state) {
  std::string path = ModulePath(state.range(0));
  return {path, Wide(path)};
}

template <typename Step>
void Run(benchmark::State& state, Step step) {
  Loader loader = LoaderFor(state);
  for (auto _ : state) {
    bool ok = false;
    double took = step(loader, &ok);
    if (!loader.CheckGone(ok)) {
      state.SkipWithError("load failed, or the module stayed loaded");
      return;
    }
    state.SetIterationTime(took);
  }
}

void BM_Dlopen(benchmark::State& state) {
  Run(state, [](Loader& l, bool* ok) { return l.Dlopen(ok); });
}

void BM_LoadUnsigned(benchmark::State& state) {
  Run(state, [](Loader& l, bool* ok) { return l.Platform(0, ok); });
}

void BM_LoadSigned(benchmark::State& state) {
  Run(state, [](Loader& l, bool* ok) {
    return l.Platform(platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET, ok);
  });
}

void BM_Floor(benchmark::State& state) {
  Run(state, [](Loader& l, bool* ok) { return l.Floor(ok); });
}

void BM_SignedOverFloor(benchmark::State& state) {
  Loader loader = LoaderFor(state);
  double signed_total = 0;
  double floor_total = 0;
  for (auto _ : state) {
    bool ok = false;
    double floor = loader.Floor(&ok);
    if (!loader.CheckGone(ok)) {
      state.SkipWithError("the floor's load failed, or the module stayed loaded");
      return;
    }
    double load = loader.Platform(platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET, &ok);
    if (!ok || !Unloaded(loader.path)) {
      state.SkipWithError("the signed load failed, or the module stayed loaded");
      return;
    }
    signed_total += load;
    floor_total += floor;
    state.SetIterationTime(load + floor);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["signed_us"] = signed_total / n * 1e6;
  state.counters["floor_us"] = floor_total / n * 1e6;
  state.counters["ratio"] = floor_total > 0 ? signed_total / floor_total : 0;
}

double WallSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A child process that makes one signed load of path (and frees it) for each byte it reads and
// answers with the load's wall time (negative when the load failed).
class LoadingChild {
 public:
  LoadingChild(const std::string& path, bool policy, int cpu) {
    int requests[2], answers[2];
    if (pipe(requests) != 0 || pipe(answers) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(requests[1]);
      close(answers[0]);
      Serve(path, policy, cpu, requests[0], answers[1]);
      _exit(0);
    }
    close(requests[0]);
    close(answers[1]);
    request_ = requests[1];
    answer_ = answers[0];
  }
  ~LoadingChild() {
    if (pid_ <= 0) return;
    close(request_);
    close(answer_);
    waitpid(pid_, nullptr, 0);
  }
  // The wall time of one load, or a negative figure.
  double Load() {
    char go = 1;
    double took = -1;
    if (pid_ <= 0 || write(request_, &go, 1) != 1 ||
        read(answer_, &took, sizeof took) != static_cast<ssize_t>(sizeof took))
      return -1;
    return took;
  }

 private:
  static void Serve(const std::string& path, bool policy, int cpu, int requests, int answers) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);  // before the supervisor starts: it inherits it
    if (policy) {
      uint32_t record = platform::kSignatureSignedOnly | platform::kSignatureOptIn;
      if (!platform::SetProcessMitigationPolicy(platform::ProcessSignaturePolicy, &record,
                                                sizeof record))
        return;
    }
    std::u16string wide = Wide(path);
    char go;
    while (read(requests, &go, 1) == 1) {
      double start = WallSeconds();
      platform::HMODULE module = platform::LoadLibraryExW(
          wide.c_str(), nullptr, platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
      double took = WallSeconds() - start;
      if (module == nullptr || !platform::FreeLibrary(module) || !Unloaded(path)) took = -1;
      if (write(answers, &took, sizeof took) != static_cast<ssize_t>(sizeof took)) return;
    }
  }

  pid_t pid_ = -1;
  int request_ = -1;
  int answer_ = -1;
};

void BM_SignedFilterOnOff(benchmark::State& state) {
  const std::string path = ModulePath(state.range(0));
  const int cpu = sched_getcpu() >= 0 ? sched_getcpu() : 0;
  LoadingChild without(path, false, cpu);
  LoadingChild with(path, true, cpu);
  double without_total = 0;
  double with_total = 0;
  for (auto _ : state) {
    double a = without.Load();
    double b = with.Load();
    if (a < 0 || b < 0) {
      state.SkipWithError("a load failed, or the module stayed loaded");
      return;
    }
    without_total += a;
    with_total += b;
    state.SetIterationTime(a + b);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["without_us"] = without_total / n * 1e6;
  state.counters["with_us"] = with_total / n * 1e6;
  state.counters["ratio"] = without_total > 0 ? with_total / without_total : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();
}

}  // namespace

BENCHMARK(BM_Dlopen)->Apply(Sizes);
BENCHMARK(BM_LoadUnsigned)->Apply(Sizes);
BENCHMARK(BM_LoadSigned)->Apply(Sizes);
BENCHMARK(BM_Floor)->Apply(Sizes);
BENCHMARK(BM_SignedOverFloor)->Apply(Sizes);
BENCHMARK(BM_SignedFilterOnOff)->Apply(Sizes);

BENCHMARK_MAIN();
