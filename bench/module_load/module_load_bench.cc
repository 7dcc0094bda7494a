// Signed module loads beside unsigned dlopen of the same module.
//
// A module once loaded stays loaded, and a second dlopen of a loaded file only counts a
// reference, so every iteration loads a module that is not loaded: the timer covers the load
// alone; the module is then unloaded (dlclose, FreeLibrary) outside the timer, and the first
// iteration checks that it really went away. The file is the same each time (warm page cache for
// every variant alike).
//
//   BM_Dlopen            dlopen(path) of the signed file: the dynamic loader alone
//   BM_LoadUnsigned      LoadLibraryExW without a signature: open once, dlopen /proc/self/fd/N
//   BM_LoadSigned        LoadLibraryExW with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET: copy into a
//                        sealed memfd, verify, dlopen the copy
//   BM_VerifyInMemory    VerifySignedImage over the file's bytes already in memory: the check
//                        alone (trust-store read and Ed25519)

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/posix/system_folder_posix.h"
#include "platform/signed_image.h"
#include "platform/system_folder.h"

namespace {

std::string ModulePath(int64_t which) {
  return std::string(RY_BENCH_MODULE_DIR) + (which == 0 ? "/small.dll" : "/large.dll");
}

std::u16string Wide(const std::string& s) {
  return {s.begin(), s.end()};
}

template <typename Load, typename Unload, typename Gone>
void TimeLoads(benchmark::State& state, Load load, Unload unload, Gone gone) {
  bool checked = false;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    void* module = load();
    auto end = std::chrono::steady_clock::now();
    if (module == nullptr) {
      state.SkipWithError("load failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    unload(module);
    if (!checked) {
      if (!gone()) {
        state.SkipWithError("the module stayed loaded; iterations would not load it again");
        return;
      }
      checked = true;
    }
  }
}

void BM_Dlopen(benchmark::State& state) {
  std::string path = ModulePath(state.range(0));
  TimeLoads(
      state, [&] { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); },
      [](void* module) { dlclose(module); },
      [&] { return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr; });
}

int SealedCopies() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) count += line.find("memfd:ry-module") != std::string::npos;
  return count;
}

void LoadWithPlatform(benchmark::State& state, uint32_t flags) {
  std::u16string path = Wide(ModulePath(state.range(0)));
  std::string narrow = ModulePath(state.range(0));
  TimeLoads(
      state, [&] { return platform::LoadLibraryExW(path.c_str(), nullptr, flags); },
      [](void* module) { platform::FreeLibrary(module); },
      [&] {
        return SealedCopies() == 0 && dlopen(narrow.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
      });
}

void BM_LoadUnsigned(benchmark::State& state) {
  LoadWithPlatform(state, 0);
}

void BM_LoadSigned(benchmark::State& state) {
  LoadWithPlatform(state, platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
}

void BM_VerifyInMemory(benchmark::State& state) {
  std::ifstream in(ModulePath(state.range(0)), std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string trust = platform::posix::GetFolders().system + "/" + platform::kTrustFolderName;
  for (auto _ : state) {
    if (platform::VerifySignedImage(bytes.data(), bytes.size(), trust.c_str(), nullptr) !=
        platform::SignatureCheck::kValid) {
      state.SkipWithError("the module does not verify");
      return;
    }
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Dlopen)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_LoadUnsigned)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_LoadSigned)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_VerifyInMemory)->Apply(Sizes);

BENCHMARK_MAIN();
