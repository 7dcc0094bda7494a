// The runtime's hot operations, each beside its natural baseline in the same run:
//   retain + release of an object        beside a std::shared_ptr copy and destruction;
//   AllocateMemory + FreeMemory of 64 B  beside malloc + free, on 1 and 8 threads, with all
//                                        threads under one tag and with a tag per thread;
//   CreateObject + ReleaseObject         beside new + delete of the same number of bytes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "runtime/allocator.h"
#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "runtime/type_table.h"
#include "tests/runtime/runtime_bootstrap.h"

namespace ry {
namespace {

void BM_RetainReleaseObject(benchmark::State& state) {
  test::BootstrapRuntime();
  void* body = nullptr;
  CreateObject(g_alloc_type, 16, MakeAllocTag("BR01"), &body, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RetainObject(body));
    benchmark::DoNotOptimize(ReleaseObject(body));
  }
  ReleaseObject(body);
}
BENCHMARK(BM_RetainReleaseObject);

// main starts a thread before any benchmark runs: libstdc++ makes shared_ptr counts non-atomic
// while a process has never started one, which the host's process never is.
void BM_SharedPtrCopyAndDestroy(benchmark::State& state) {
  auto shared = std::make_shared<uint64_t>(0);
  for (auto _ : state) {
    std::shared_ptr<uint64_t> copy = shared;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedPtrCopyAndDestroy);

// range(0): 0 = every thread under one tag; 1 = a tag per thread, the tags differing in their last
// character ("BA00", "BA01", ...), as the host's own tags do: the slot hash starts such tags at
// only two slots, so they probe and sit in neighbouring 32-byte slots, two to a cache line;
// 2 = a tag per thread whose slot has a cache line of its own.
AllocTag BenchTag(int64_t mode, int thread) {
  if (mode == 0) return MakeAllocTag("BA00");
  if (mode == 1) return MakeAllocTag("BA00") + (static_cast<AllocTag>(thread) << 24);
  return RY_ALLOC_TAG('a' + 2 * thread, 'A', '0', '0');
}

void BM_AllocateFree64(benchmark::State& state) {
  const AllocTag tag = BenchTag(state.range(0), state.thread_index());
  for (auto _ : state) {
    void* p = AllocateMemory(64, tag);
    benchmark::DoNotOptimize(p);
    FreeMemory(p);
  }
}
BENCHMARK(BM_AllocateFree64)->ArgName("tags")->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(8);

void BM_MallocFree64(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree64)->Threads(1)->Threads(8);

constexpr uint64_t kObjectBody = 32;

void BM_CreateReleaseObject(benchmark::State& state) {
  test::BootstrapRuntime();
  for (auto _ : state) {
    void* body = nullptr;
    CreateObject(g_alloc_type, kObjectBody, MakeAllocTag("BC01"), &body, 0);
    benchmark::DoNotOptimize(body);
    ReleaseObject(body);
  }
}
BENCHMARK(BM_CreateReleaseObject)->Threads(1)->Threads(8);

void BM_NewDeleteSameSize(benchmark::State& state) {
  const size_t size = GetObjectAllocationSize(g_alloc_type, kObjectBody);
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}
BENCHMARK(BM_NewDeleteSameSize)->Threads(1)->Threads(8);

}  // namespace
}  // namespace ry

int main(int argc, char** argv) {
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
