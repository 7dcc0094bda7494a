// The SRW lock under contention, beside pthread_rwlock_t and std::mutex in the same run, with 1,
// 2, 8 and 16 threads. Each operation takes the lock, touches a little shared state and releases
// it; read-heavy runs take it shared 15 times in 16, write-heavy ones exclusive 15 times in 16.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "platform/sync.h"

namespace {

// The values travel through Arg() and come back from state.range(0), which is int64_t, hence the
// fixed underlying type.
enum Mix : int64_t { kReadHeavy = 0, kWriteHeavy = 1 };

// The alignment also rounds the size up to 64 bytes, so the three instances below never share a
// 64-byte block.
struct alignas(64) Shared {
  uint64_t counter = 0;
  uint64_t reads = 0;
};

// One i in 16 is the rare kind: at i = 16 a read-heavy run writes and a write-heavy run reads. The
// pattern survives wraparound of i, since 2^32 is a multiple of 16.
inline bool IsWrite(int64_t mix, uint32_t i) {
  const bool rare = (i & 15) == 0;
  return mix == kReadHeavy ? rare : !rare;
}

platform::SRWLOCK g_srw = platform::SRWLOCK_INIT;
pthread_rwlock_t g_pthread = PTHREAD_RWLOCK_INITIALIZER;
std::mutex g_mutex;
Shared g_srw_data, g_pthread_data, g_mutex_data;

void BM_SrwLock(benchmark::State& state) {
  const int64_t mix = state.range(0);
  // Staggers the threads so their rare operations do not line up: thread 0 reaches i = 16 on its
  // 16th pass, thread 1 on its 9th, thread 2 on its 2nd.
  uint32_t i = static_cast<uint32_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    if (IsWrite(mix, ++i)) {
      platform::AcquireSRWLockExclusive(&g_srw);
      ++g_srw_data.counter;
      platform::ReleaseSRWLockExclusive(&g_srw);
    } else {
      platform::AcquireSRWLockShared(&g_srw);
      // Without this the unused read could be dropped, leaving an empty shared section.
      benchmark::DoNotOptimize(g_srw_data.counter);
      platform::ReleaseSRWLockShared(&g_srw);
    }
  }
}

void BM_PthreadRwlock(benchmark::State& state) {
  const int64_t mix = state.range(0);
  uint32_t i = static_cast<uint32_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    if (IsWrite(mix, ++i)) {
      pthread_rwlock_wrlock(&g_pthread);
      ++g_pthread_data.counter;
      pthread_rwlock_unlock(&g_pthread);
    } else {
      pthread_rwlock_rdlock(&g_pthread);
      benchmark::DoNotOptimize(g_pthread_data.counter);
      pthread_rwlock_unlock(&g_pthread);
    }
  }
}

void BM_StdMutex(benchmark::State& state) {
  const int64_t mix = state.range(0);
  uint32_t i = static_cast<uint32_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    // A mutex has no shared mode, so reads and writes alike hold it exclusively until the
    // iteration ends.
    std::lock_guard<std::mutex> hold(g_mutex);
    if (IsWrite(mix, ++i)) {
      ++g_mutex_data.counter;
    } else {
      benchmark::DoNotOptimize(g_mutex_data.counter);
    }
  }
}

void Configure(benchmark::internal::Benchmark* b) {
  b->ArgName("write_heavy")->Arg(kReadHeavy)->Arg(kWriteHeavy);
  // Wall time counts the time a thread spends blocked; CPU time would leave out sleeping waiters.
  b->Threads(1)->Threads(2)->Threads(8)->Threads(16)->UseRealTime();
}
BENCHMARK(BM_SrwLock)->Apply(Configure);
BENCHMARK(BM_PthreadRwlock)->Apply(Configure);
BENCHMARK(BM_StdMutex)->Apply(Configure);

}  // namespace

BENCHMARK_MAIN();
