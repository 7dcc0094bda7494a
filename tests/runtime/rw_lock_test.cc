// SRW locks and the RwLock built on them.
#include "runtime/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/threads.h"
#include "tests/support/stress.h"

// These tests take a lock on one thread and release it on another, and look inside it while it is
// held, which the thread-safety analysis cannot follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace ry {
namespace {

using platform::SRWLOCK;

// Keeps a read inside the lock from being optimised away.
void KeepRead(const uint64_t& value) {
  // The empty instruction takes the value as an input, which forces the compiler to load it, and
  // the memory clobber keeps other memory accesses from being moved across it.
  asm volatile("" : : "r"(value) : "memory");
}

TEST(SrwLock, TryAcquireFollowsTheHolders) {
  // Each step: what is tried (or released) and whether it succeeds.
  enum Op { kTryExclusive, kTryShared, kReleaseExclusive, kReleaseShared };
  struct Step {
    Op op;
    // Looked at only for the two try operations; a release reports nothing.
    bool succeeds;
  };
  // An exclusive holder refuses both kinds of attempt, even from its own thread. Two shared holds
  // then coexist, and an exclusive attempt fails with two of them and still fails with one. It
  // succeeds only after the last shared release.
  const Step steps[] = {
      {kTryExclusive, true},     {kTryExclusive, false}, {kTryShared, false},
      {kReleaseExclusive, true}, {kTryShared, true},     {kTryShared, true},
      {kTryExclusive, false},    {kReleaseShared, true}, {kTryExclusive, false},
      {kReleaseShared, true},    {kTryExclusive, true},  {kReleaseExclusive, true},
  };
  SRWLOCK lock = platform::SRWLOCK_INIT;
  int i = 0;
  for (const Step& s : steps) {
    // Puts the step's index into a failure message, since the same operation appears several times
    // in the table.
    SCOPED_TRACE(i++);
    switch (s.op) {
      case kTryExclusive:
        EXPECT_EQ(platform::TryAcquireSRWLockExclusive(&lock) != 0, s.succeeds);
        break;
      case kTryShared: EXPECT_EQ(platform::TryAcquireSRWLockShared(&lock) != 0, s.succeeds); break;
      case kReleaseExclusive: platform::ReleaseSRWLockExclusive(&lock); break;
      case kReleaseShared: platform::ReleaseSRWLockShared(&lock); break;
    }
  }
  // A state of 0 is the free lock, so this also shows that no holder or waiter mark was left
  // behind.
  EXPECT_EQ(lock.state, 0u);
}

TEST(SrwLock, ExclusiveHoldersExcludeEachOther) {
  SRWLOCK lock;
  platform::InitializeSRWLock(&lock);
  uint64_t counter = 0;  // plain: only the lock protects it
  const int kThreads = ::ry::test::StressThreads(8), kRounds = ::ry::test::StressRounds(20000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::AcquireSRWLockExclusive(&lock);
        ++counter;
        platform::ReleaseSRWLockExclusive(&lock);
      }
    });
  for (auto& t : threads) t.join();
  // Two threads inside at once could lose an increment and leave the total short. The cast makes
  // the multiplication 64-bit.
  EXPECT_EQ(counter, static_cast<uint64_t>(kThreads) * kRounds);
  EXPECT_EQ(lock.state, 0u);
}

TEST(SrwLock, ReadersShareAndWritersAreNeitherStarvedNorOverlapped) {
  SRWLOCK lock = platform::SRWLOCK_INIT;
  // Writers keep a == b; a reader that ever sees them differ saw a writer mid-update.
  uint64_t a = 0, b = 0;
  std::atomic<int> readers_inside{0}, most_readers_inside{0}, torn{0};
  std::atomic<bool> writers_done{false};
  const int kWriters = ::ry::test::StressThreads(3), kReaders = ::ry::test::StressThreads(6),
            kWrites = ::ry::test::StressRounds(3000);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        platform::AcquireSRWLockExclusive(&lock);
        ++a;
        ++b;
        platform::ReleaseSRWLockExclusive(&lock);
      }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      // Readers keep coming for as long as writers run: the writers must still finish.
      while (!writers_done.load(std::memory_order_relaxed)) {
        platform::AcquireSRWLockShared(&lock);
        int inside = readers_inside.fetch_add(1) + 1;
        int most = most_readers_inside.load();
        while (inside > most && !most_readers_inside.compare_exchange_weak(most, inside)) {
        }
        // Must come before the shared release, because a writer may change a and b as soon as the
        // readers are gone.
        if (a != b) torn.fetch_add(1);
        readers_inside.fetch_sub(1);
        platform::ReleaseSRWLockShared(&lock);
      }
    });
  // The writers fill the first kWriters places of the vector. They are joined while the readers
  // are still running, so starved writers would show as a test that hangs here rather than as a
  // failed check.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  // Readers leave only on this flag, so it has to be set before they are joined, and after the
  // writers are done or the contention would end early.
  writers_done.store(true);
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(a, static_cast<uint64_t>(kWriters) * kWrites);
  EXPECT_EQ(b, a);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(lock.state, 0u);
}

TEST(SrwLock, WritersThatKeepComingDoNotStarveReaders) {
  SRWLOCK lock = platform::SRWLOCK_INIT;
  uint64_t value = 0;
  std::atomic<bool> readers_done{false};
  const int kWriters = ::ry::test::StressThreads(6), kReaders = ::ry::test::StressThreads(3),
            kReads = ::ry::test::StressRounds(3000);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kReads; ++i) {
        platform::AcquireSRWLockShared(&lock);
        // Without this the unused read could be dropped and the shared section would be empty.
        KeepRead(value);
        platform::ReleaseSRWLockShared(&lock);
      }
    });
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&] {
      // Writers have no fixed number of rounds and run until the readers are finished, so the
      // total in value differs from run to run and is not checked.
      while (!readers_done.load(std::memory_order_relaxed)) {
        platform::AcquireSRWLockExclusive(&lock);
        ++value;
        platform::ReleaseSRWLockExclusive(&lock);
      }
    });
  // Here the readers come first in the vector. Each must complete its kReads rounds against the
  // running writers, and reaching the end of this loop is what the test proves.
  for (int r = 0; r < kReaders; ++r) threads[r].join();
  readers_done.store(true);
  for (size_t t = kReaders; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(lock.state, 0u);
}

TEST(SrwLock, SeveralReadersHoldTheLockAtOnce) {
  SRWLOCK lock = platform::SRWLOCK_INIT;
  constexpr int kReaders = 4;
  std::atomic<int> holding{0};
  std::atomic<bool> all_met{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      platform::AcquireSRWLockShared(&lock);
      // Never lowered again, so a reader that leaves early cannot make the others miss the full
      // count of 4.
      holding.fetch_add(1);
      // Every reader waits, lock held, until all are inside: only possible when they share it.
      while (holding.load() < kReaders && !all_met.load()) std::this_thread::yield();
      all_met.store(true);
      // If the lock admitted one reader at a time, the first would wait for the others forever and
      // never get here.
      platform::ReleaseSRWLockShared(&lock);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(holding.load(), kReaders);
  EXPECT_EQ(lock.state, 0u);
}

TEST(RwLockTest, RecordsTheOwnerAndTheSharedHoldersAndReleasesByTheOwnerWord) {
  RwLock lock;
  InitializeRwLock(&lock);
  EXPECT_EQ(lock.owner, 0u);
  AcquireRwLockExclusive(&lock);
  EXPECT_EQ(lock.owner, platform::GetCurrentThreadId());
  // Tries the inner lock directly, which shows that it is really held and the owner word is not
  // just a label.
  EXPECT_EQ(platform::TryAcquireSRWLockShared(&lock.lock), 0);
  // The release takes no mode: the same call ends an exclusive hold here, with the owner set, and
  // shared holds below, with the owner 0.
  ReleaseRwLock(&lock);
  EXPECT_EQ(lock.owner, 0u);
  EXPECT_EQ(lock.lock.state, 0u);

  // Two shared holders (one per thread), released one after the other.
  AcquireRwLockShared(&lock);
  // The thread ends while its shared hold stays in place. Shared holds are counted, not tied to a
  // thread, so the main thread can give back both.
  std::thread other([&] { AcquireRwLockShared(&lock); });
  other.join();
  EXPECT_EQ(lock.shared_holders, 2u);
  EXPECT_EQ(lock.owner, 0u);
  EXPECT_EQ(platform::TryAcquireSRWLockExclusive(&lock.lock), 0);
  ReleaseRwLock(&lock);
  EXPECT_EQ(lock.shared_holders, 1u);
  ReleaseRwLock(&lock);
  EXPECT_EQ(lock.shared_holders, 0u);
  // Taken on the inner lock, past the RwLock, so no owner is recorded and it has to be released on
  // the inner lock too.
  EXPECT_NE(platform::TryAcquireSRWLockExclusive(&lock.lock), 0);
  platform::ReleaseSRWLockExclusive(&lock.lock);
}

TEST(RwLockTest, ExclusiveHoldersOnManyThreadsSeeEachOthersWrites) {
  // Zero-initialised instead of passed to InitializeRwLock, so all zeros must be a valid unlocked
  // state.
  RwLock lock{};
  std::vector<uint32_t> log;  // plain: only the lock protects it
  const int kThreads = ::ry::test::StressThreads(6), kRounds = ::ry::test::StressRounds(2000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        AcquireRwLockExclusive(&lock);
        // Read while the lock is held, so no other thread can change the owner between taking the
        // lock and this check.
        EXPECT_EQ(lock.owner, platform::GetCurrentThreadId());
        // Growing the vector moves its storage, so a second thread inside the lock could lose
        // entries or corrupt memory, and not merely miscount.
        log.push_back(static_cast<uint32_t>(lock.owner));
        ReleaseRwLock(&lock);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.size(), static_cast<size_t>(kThreads) * kRounds);
  EXPECT_EQ(lock.owner, 0u);
}

}  // namespace
}  // namespace ry
