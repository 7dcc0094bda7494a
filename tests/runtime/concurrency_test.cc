// Counts and references under many threads; meant to be run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "runtime/tag_stats.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/support/thread_barrier.h"

namespace ry {
namespace {

// Threads started by each test here. The expected totals and the mailbox size are computed from
// it, so they follow a change of this number.
constexpr int kThreads = 8;

TEST(RuntimeConcurrency, AllocationCountsUnderOneTagAreExact) {
  const AllocTag tag = MakeAllocTag("TC01");
  constexpr int kRounds = 200, kHeld = 16;
  // The counters build up over the life of the process, so the checks below compare differences
  // from this snapshot. The peak and the bytes in use are checked as they stand.
  const TagStatsEntry before = test::TagSnapshot(tag);
  // Every thread holds kHeld blocks at the barrier, so the live total reaches at least
  // kThreads * kHeld * (sum of the sizes) there; between rounds threads churn freely.
  test::ThreadBarrier meet(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      void* held[kHeld];
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kHeld; ++i) held[i] = AllocateMemory(8 + i, tag);
        if (round == kRounds / 2) meet.arrive_and_wait();  // all blocks of all threads live
        for (int i = 0; i < kHeld; ++i) {
          // A reallocation on odd slots: counted as a release and an allocation.
          if ((i + t) % 2 == 1) held[i] = ReallocateMemory(held[i], 8 + i, tag);
          FreeMemory(held[i]);
        }
      }
    });
  for (auto& t : threads) t.join();
  TagStatsEntry s = test::TagSnapshot(tag);
  // 8 threads * 200 rounds * 16 blocks = 25600. In 16 consecutive slots i + t is odd exactly 8
  // times for either parity of t, so half the blocks, 12800, are reallocated and both counters
  // must grow by 38400.
  const uint32_t blocks = uint32_t{kThreads} * kRounds * kHeld;
  const uint32_t reallocations = blocks / 2;
  EXPECT_EQ(s.allocations - before.allocations, blocks + reallocations);
  EXPECT_EQ(s.releases - before.releases, blocks + reallocations);
  EXPECT_EQ(s.failures, before.failures);
  EXPECT_EQ(s.bytes_in_use, 0);
  int64_t held_bytes = 0;
  for (int i = 0; i < kHeld; ++i) held_bytes += 8 + i;
  // The sizes 8 to 23 add up to 248, so 8 threads hold 1984 bytes at the barrier. The upper bound
  // of twice that leaves room for a reallocation during which the old and the new block both
  // count.
  EXPECT_GE(s.peak_bytes_in_use, kThreads * held_bytes);
  EXPECT_LE(s.peak_bytes_in_use, kThreads * held_bytes * 2);
}

TEST(RuntimeConcurrency, ManyTagsClaimSlotsWithoutLosingCounts) {
  // Threads race to claim the same fresh tags; each tag must end with one slot and exact counts.
  constexpr int kTags = 40, kRounds = 50;
  // Gives 40 distinct tags: k = 0 ends in "AA", and k = 39 ends in "BN" because 39 / 26 is 1 and
  // 39 % 26 is 13. Block sizes follow k too, so tag 0 covers requests for zero bytes, which must
  // still be counted.
  auto tag_of = [](int k) { return RY_ALLOC_TAG('T', 'M', 'A' + k / 26, 'A' + k % 26); };
  std::vector<TagStatsEntry> before;
  for (int k = 0; k < kTags; ++k) before.push_back(test::TagSnapshot(tag_of(k)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round)
        for (int k = 0; k < kTags; ++k) FreeMemory(AllocateMemory(k, tag_of(k)));
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < kTags; ++k) {
    AllocTag tag = tag_of(k);
    int slots = 0;
    // Looks through the whole table because TagSnapshot stops at the first match: a tag that had
    // claimed two slots would otherwise show up only as counts that are too low.
    for (const TagStatsEntry& e : TagStats) slots += e.tag == tag;
    EXPECT_EQ(slots, 1) << k;
    TagStatsEntry s = test::TagSnapshot(tag);
    EXPECT_EQ(s.allocations - before[k].allocations, uint32_t{kThreads} * kRounds);
    EXPECT_EQ(s.releases - before[k].releases, uint32_t{kThreads} * kRounds);
    EXPECT_EQ(s.bytes_in_use, 0);
  }
}

struct Sentinel {
  // Nothing here sets this to 0, and the type has no construct callback, so the later check for
  // exactly 1 relies on CreateObject handing out a zeroed body.
  std::atomic<int> destroyed;
};

std::atomic<int> g_destroys{0};

// Runs on whichever thread drops the last strong reference, which may be an upgrader rather than
// the main thread, hence the atomic counters.
void DestroySentinel(void* body) {
  static_cast<Sentinel*>(body)->destroyed.fetch_add(1);
  g_destroys.fetch_add(1);
}

TEST(RuntimeConcurrency, UpgradesRacingTheLastReleaseNeverReviveTheObject) {
  static TypeObject* const type = [] {
    test::BootstrapRuntime();
    TypeDescriptor d = {32, 0, nullptr, DestroySentinel, 0, 0};
    const char16_t name[] = u"Sentinel";
    // The span length is in bytes without the terminator: 8 UTF-16 units make 16.
    StringSpan span{16, name};
    TypeObject* t = nullptr;
    EXPECT_EQ(CreateType(&span, &d, &t), StatusSuccess);
    return t;
  }();
  ASSERT_NE(type, nullptr);
  g_destroys.store(0);

  constexpr int kObjects = 300, kUpgraders = 4;
  std::atomic<int> revived{0}, bad_counts{0};
  for (int round = 0; round < kObjects; ++round) {
    void* body = nullptr;
    ASSERT_EQ(CreateObject(type, sizeof(Sentinel), MakeAllocTag("TC02"), &body, 0), StatusSuccess);
    void* weaks[kUpgraders];
    for (void*& w : weaks) RetainWeakReference(body, &w);
    // The extra place is for the main thread, so that its release starts together with the
    // upgrades.
    test::ThreadBarrier start(kUpgraders + 1);
    std::vector<std::thread> threads;
    for (int u = 0; u < kUpgraders; ++u)
      threads.emplace_back([&, u] {
        start.arrive_and_wait();
        bool seen_dead = false;
        for (int i = 0; i < 200; ++i) {
          void* strong = nullptr;
          // Returns the new strong count, or 0 with a null pointer once the object is dead. A
          // successful upgrade must yield the very pointer the weak reference holds, and it owes
          // one ReleaseObject.
          int32_t count = UpgradeWeakReference(weaks[u], &strong);
          if (count == 0) {
            if (strong != nullptr) bad_counts.fetch_add(1);
            seen_dead = true;
            continue;
          }
          if (count < 1 || strong != weaks[u]) bad_counts.fetch_add(1);
          // Once an upgrade has failed the object is gone for good; and a live object is never
          // one whose destroy callback has run.
          if (seen_dead || static_cast<Sentinel*>(strong)->destroyed.load() != 0)
            revived.fetch_add(1);
          ReleaseObject(strong);
        }
      });
    start.arrive_and_wait();
    ReleaseObject(body);  // the last strong reference the test holds
    for (auto& t : threads) t.join();
    // The weak references are still held here, so the destroyed body can be read. They are given
    // back only after these checks, and the last one lets the memory go.
    for (void* w : weaks) {
      void* strong = nullptr;
      EXPECT_EQ(UpgradeWeakReference(w, &strong), 0);
      EXPECT_EQ(static_cast<Sentinel*>(w)->destroyed.load(), 1);
    }
    for (void* w : weaks) ReleaseWeakReference(w);
  }
  EXPECT_EQ(revived.load(), 0);
  EXPECT_EQ(bad_counts.load(), 0);
  EXPECT_EQ(g_destroys.load(), kObjects);
  EXPECT_EQ(type->live_instances, 0);
  EXPECT_EQ(test::TagSnapshot(MakeAllocTag("TC02")).bytes_in_use, 0);
}

TEST(RuntimeConcurrency, CreationAndReleaseOnManyThreadsKeepTheTrackerWhole) {
  test::BootstrapRuntime();
  // Objects of this shared type may exist before the test, so the live count is compared with this
  // starting value rather than with 0.
  const int64_t live = g_alloc_type->live_instances;
  constexpr int kRounds = 2000, kHeld = 8;
  // Objects are passed between threads: each thread releases what its neighbour created.
  std::vector<std::atomic<void*>> mailbox(kThreads * kHeld);
  test::ThreadBarrier meet(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds / kHeld; ++round) {
        for (int i = 0; i < kHeld; ++i) {
          void* body = nullptr;
          EXPECT_EQ(CreateObject(g_alloc_type, 24, MakeAllocTag("TC03"), &body, 0), 0);
          // The extra retain and release take the strong count from 1 to 2 and back, leaving one
          // reference for the neighbour to drop.
          RetainObject(body);
          ReleaseObject(body);
          mailbox[t * kHeld + i].store(body);
        }
        // The first wait makes sure the neighbour's 8 slots are filled before they are emptied.
        // The second keeps a creator from overwriting a slot whose object has not been released
        // yet.
        meet.arrive_and_wait();
        int from = (t + 1) % kThreads;
        for (int i = 0; i < kHeld; ++i) ReleaseObject(mailbox[from * kHeld + i].exchange(nullptr));
        meet.arrive_and_wait();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_alloc_type->live_instances, live);
  // At the first wait all 8 * 8 = 64 objects are alive at once, so the peak cannot be lower.
  EXPECT_GE(g_alloc_type->peak_instances, kThreads * kHeld);
  EXPECT_EQ(test::TagSnapshot(MakeAllocTag("TC03")).bytes_in_use, 0);
  for (const TrackerBucket& bucket : ObjectTracker)
    for (const TrackerLink* l = &bucket.head;;) {
      // The walk begins and ends at the head, so the links into and out of the head are checked as
      // well. In an empty bucket the head must point to itself in both directions.
      ASSERT_EQ(l->next->prev, l);
      l = l->next;
      if (l == &bucket.head) break;
    }
}

}  // namespace
}  // namespace ry
