// The runtime's hot operations, each beside its natural baseline in the same run:
//   retain + release of an object        beside a std::shared_ptr copy and destruction;
//   AllocateMemory + FreeMemory of 64 B  beside malloc + free, on 1 and 8 threads, with all
//                                        threads under one tag and with a tag per thread;
//   CreateObject + ReleaseObject         beside new + delete of the same number of bytes, also
//                                        with 8 threads that each keep 1000 objects of a type
//                                        and tag of their own alive;
//   AllocateMemory + FreeMemory of 64 MiB beside calloc + free.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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
  if (CreateObject(g_alloc_type, 16, MakeAllocTag("BR01"), &body, 0) != 0) state.SkipWithError("CreateObject failed");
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

// The fair baseline of AllocateMemory: the heap's zeroed block of the same size plus the 16-byte
// header the allocator keeps in front of it.
void BM_CallocFree64WithHeader(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::calloc(1, 64 + 16);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_CallocFree64WithHeader)->Threads(1)->Threads(8);

constexpr uint64_t kObjectBody = 32;

void BM_CreateReleaseObject(benchmark::State& state) {
  test::BootstrapRuntime();
  for (auto _ : state) {
    void* body = nullptr;
    if (CreateObject(g_alloc_type, kObjectBody, MakeAllocTag("BC01"), &body, 0) != 0) state.SkipWithError("CreateObject failed");
    benchmark::DoNotOptimize(body);
    ReleaseObject(body);
  }
}
BENCHMARK(BM_CreateReleaseObject)->Threads(1)->Threads(8);

// Each thread creates and releases objects of a type and a tag of its own while 1000 more of
// them stay alive, as plugins with their own types do: the threads meet only in the tracker's
// buckets, so this shows how well the bucket hash spreads their objects.
void BM_CreateReleaseObjectOwnType(benchmark::State& state) {
  test::BootstrapRuntime();
  static TypeObject* types[64];
  char16_t name[8] = u"Bench00";
  name[5] = static_cast<char16_t>(u'0' + state.thread_index() / 10);
  name[6] = static_cast<char16_t>(u'0' + state.thread_index() % 10);
  const AllocTag tag = BenchTag(2, state.thread_index());
  TypeObject*& type = types[state.thread_index()];
  if (type == nullptr) {
    const StringSpan span{sizeof(char16_t) * 7, name};
    TypeDescriptor descriptor{};
    descriptor.size = sizeof(descriptor);
    if (CreateType(&span, &descriptor, &type) < 0) {
      state.SkipWithError("CreateType failed");
      return;
    }
  }
  std::vector<void*> live(1000);
  for (void*& body : live) (void)CreateObject(type, kObjectBody, tag, &body, 0);
  for (auto _ : state) {
    void* body = nullptr;
    (void)CreateObject(type, kObjectBody, tag, &body, 0);
    benchmark::DoNotOptimize(body);
    ReleaseObject(body);
  }
  for (void* body : live) ReleaseObject(body);
}
BENCHMARK(BM_CreateReleaseObjectOwnType)->Threads(1)->Threads(8)->UseRealTime();

void BM_NewDeleteSameSize(benchmark::State& state) {
  const size_t size = GetObjectAllocationSize(g_alloc_type, kObjectBody);
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}
BENCHMARK(BM_NewDeleteSameSize)->Threads(1)->Threads(8);

constexpr uint64_t kHugeBlock = 64ull << 20;

void BM_AllocateFree64MiB(benchmark::State& state) {
  for (auto _ : state) {
    void* p = AllocateMemory(kHugeBlock, MakeAllocTag("BH01"));
    benchmark::DoNotOptimize(p);
    FreeMemory(p);
  }
}
BENCHMARK(BM_AllocateFree64MiB);

void BM_CallocFree64MiB(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::calloc(1, kHugeBlock);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_CallocFree64MiB);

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
