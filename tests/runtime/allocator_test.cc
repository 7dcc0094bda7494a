/*
 * Checks the tagged allocator: AllocateMemory, ReallocateMemory and FreeMemory put a header in
 * front of each block and record allocations, releases, failures and bytes per tag in the TagStats
 * table. That table belongs to the process and its counters only grow, so tests use tags of their
 * own and compare counters with a snapshot taken at the start. Failures are forced through fault
 * injection and checked against the captured trace messages. Tests that fill the table or damage a
 * header run in a child process, because neither can be undone.
 */
#include "runtime/allocator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/memory.h"
#include "platform/trace_capture.h"
#include "runtime/tag_stats.h"
#include "base/status.h"
#include "tests/runtime/runtime_test_support.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

using test::TagSnapshot;

// Returns true for n = 0 without reading p, which the zero-byte case relies on.
bool AllZero(const void* p, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Steps back by one whole BlockHeader, so p must be the exact address that the allocator returned
// and still be allocated.
const BlockHeader* HeaderOf(const void* p) {
  return static_cast<const BlockHeader*>(p) - 1;
}

// Captures the allocator's messages for the length of a test.
class AllocatorTraceTest : public testing::Test {
 protected:
  // The capture is a member and so exists before SetUp runs; the provider therefore registers
  // while the capture is already in place.
  void SetUp() override { RegisterTraceProvider(); }
  void TearDown() override {
    // Disarmed here too, because a test that stops at a failed ASSERT may leave a fault armed that
    // would hit the next test.
    platform::fault::DisarmAll();
    UnregisterTraceProvider();
  }
  // Other components can trace in the same capture, so messages are kept by the allocator's guid,
  // in the order they were captured.
  std::vector<platform::CapturedMessage> AllocatorMessages() const {
    std::vector<platform::CapturedMessage> out;
    for (auto& m : capture_.Messages())
      if (m.guid == trace::InfoOf(trace::Component::Allocator).guid) out.push_back(m);
    return out;
  }
  platform::TraceCapture capture_{kHostControlGuid, 5, 1};
};

// Takes the bytes in the machine's own order. A wrong length is reported, and the copy is limited
// to the bytes present, with the rest left zero.
uint64_t U64Of(const std::vector<uint8_t>& bytes) {
  uint64_t v = 0;
  EXPECT_EQ(bytes.size(), 8u);
  std::memcpy(&v, bytes.data(), std::min<size_t>(8, bytes.size()));
  return v;
}

TEST(Allocator, CountsAllocationsReleasesBytesAndPeak) {
  const AllocTag tag = MakeAllocTag("TA01");
  const TagStatsEntry before = TagSnapshot(tag);
  void* a = AllocateMemory(100, tag);
  void* b = AllocateMemory(50, tag);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(FreeMemory(a), 0);
  // Freeing the 100-byte block leaves 50 of 150 bytes, while the peak stays at 150. The numbers
  // are the requested sizes, without the header. Bytes and peak are compared directly, not as
  // differences, because each run of the test ends with 0 bytes in use and reaches the same peak.
  TagStatsEntry s = TagSnapshot(tag);
  EXPECT_EQ(s.tag, tag);
  EXPECT_EQ(s.allocations - before.allocations, 2u);
  EXPECT_EQ(s.releases - before.releases, 1u);
  EXPECT_EQ(s.failures, before.failures);
  EXPECT_EQ(s.bytes_in_use, 50);
  EXPECT_EQ(s.peak_bytes_in_use, 150);
  FreeMemory(b);
  s = TagSnapshot(tag);
  EXPECT_EQ(s.bytes_in_use, 0);
  EXPECT_EQ(s.peak_bytes_in_use, 150);
}

TEST(Allocator, BlocksAreZeroedAlignedAndCarryTheirHeader) {
  const AllocTag tag = MakeAllocTag("TA02");
  // The sizes sit on both sides of the 16-byte alignment step, with 0 and two larger blocks added.
  for (uint64_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 65536u}) {
    SCOPED_TRACE(size);
    void* p = AllocateMemory(size, tag);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(AllZero(p, size));
    // The header keeps the size as requested, not rounded up: 17 stays 17. The byte statistics
    // depend on this when the block is released.
    EXPECT_EQ(HeaderOf(p)->size, size);
    EXPECT_EQ(HeaderOf(p)->tag, tag);
    EXPECT_EQ(HeaderOf(p)->magic, kBlockMagic);
    FreeMemory(p);
  }
}

TEST(Allocator, ZeroByteBlocksAreDistinctAndCounted) {
  const AllocTag tag = MakeAllocTag("TA03");
  const TagStatsEntry before = TagSnapshot(tag);
  void* a = AllocateMemory(0, tag);
  void* b = AllocateMemory(0, tag);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Even a block of 0 bytes has its own header, so two live ones cannot share an address.
  EXPECT_NE(a, b);
  TagStatsEntry s = TagSnapshot(tag);
  EXPECT_EQ(s.allocations - before.allocations, 2u);
  EXPECT_EQ(s.bytes_in_use, 0);
  FreeMemory(a);
  FreeMemory(b);
  s = TagSnapshot(tag);
  EXPECT_EQ(s.releases - before.releases, 2u);
  EXPECT_EQ(s.peak_bytes_in_use, 0);
}

TEST(Allocator, TagZeroIsServedButNeverCounted) {
  void* p = AllocateMemory(40, 0);
  ASSERT_NE(p, nullptr);
  FreeMemory(p);
  // Tag 0 marks a free slot in the table. If the allocator counted it, a free slot would hold
  // numbers that the next tag to claim it would inherit.
  for (const TagStatsEntry& e : TagStats)
    if (e.tag == 0) {
      EXPECT_EQ(e.allocations, 0u);
      EXPECT_EQ(e.releases, 0u);
      EXPECT_EQ(e.bytes_in_use, 0);
    }
}

// The first character is the tag's lowest byte, so "SA07" is 0x37304153. Multiplying by 65537 and
// shifting right by 32 leaves 0x3730; xor with the tag gives 0x7663 in the low 16 bits, and the
// mask leaves slot 0x63. The product needs 64 bits, hence the ull suffix.
TEST(Allocator, TagHashSpreadsTheSlotIndex) {
  // h = ((t * 65537) >> 32 ^ t) & 0x1FF
  EXPECT_EQ(TagStatsHash(MakeAllocTag("SA07")),
            ((0x37304153ull * 65537) >> 32 ^ 0x37304153ull) & 0x1FF);
  // By the formula above this tag gives 0x1FF, the highest index that the mask allows.
  EXPECT_LT(TagStatsHash(0xFFFFFFFFu), kTagStatsSlots);
}

TEST(Allocator, CollidingTagsLiveInNeighbouringSlotsAndAreBothFound) {
  // Two unused tags with the same starting slot h, where h and h + 1 are still free.
  std::map<uint32_t, AllocTag> first_of_slot;
  AllocTag t1 = 0, t2 = 0;
  uint32_t h = 0;
  // The hash mixes mostly the first and third characters, so vary those.
  for (char a = '0'; a <= 'z' && t2 == 0; ++a)
    for (char b = '0'; b <= 'z' && t2 == 0; ++b)
      for (char c = '0'; c <= '1' && t2 == 0; ++c) {
        AllocTag t = RY_ALLOC_TAG(a, 'K', b, c);
        uint32_t slot = TagStatsHash(t);
        // Both slots must be free: if h were taken t1 would land further on, and if h + 1 were
        // taken t2 would. The modulo lets the pair wrap from the last slot to the first.
        if (TagStats[slot].tag != 0 || TagStats[(slot + 1) % kTagStatsSlots].tag != 0) continue;
        // emplace keeps the first tag seen for a slot and reports a second one as not inserted.
        // That second tag completes the pair, and a nonzero t2 ends all three loops.
        auto [it, inserted] = first_of_slot.emplace(slot, t);
        if (!inserted) {
          t1 = it->second;
          t2 = t;
          h = slot;
        }
      }
  ASSERT_NE(t2, 0u) << "no free colliding pair found";
  // The order matters: t1 must claim h first, so that t2 finds it taken and moves to the next
  // slot.
  void* p1 = AllocateMemory(10, t1);
  void* p2 = AllocateMemory(20, t2);
  EXPECT_EQ(TagStats[h].tag, t1);
  EXPECT_EQ(TagStats[(h + 1) % kTagStatsSlots].tag, t2);
  FreeMemory(p2);
  FreeMemory(p1);
  // Both tags are still found after their blocks are freed, because a tag keeps its slot with its
  // counters. The counts can be exact, since neither tag was in the table before.
  TagStatsEntry s1 = TagSnapshot(t1), s2 = TagSnapshot(t2);
  EXPECT_EQ(s1.allocations, 1u);
  EXPECT_EQ(s1.releases, 1u);
  EXPECT_EQ(s1.peak_bytes_in_use, 10);
  EXPECT_EQ(s2.allocations, 1u);
  EXPECT_EQ(s2.releases, 1u);
  EXPECT_EQ(s2.peak_bytes_in_use, 20);
  EXPECT_EQ(s1.bytes_in_use + s2.bytes_in_use, 0);
}

TEST(Allocator, RecordTagStatisticsCountsEachKind) {
  const AllocTag tag = MakeAllocTag("TA04");
  struct Step {
    uint32_t kind;
    int64_t bytes;
    TagStatsEntry after;  // tag field unused
  };
  // Each expected entry lists tag, allocations, releases, failures, bytes in use and peak. The
  // bytes run 30, 30, 10, 10, 10, 10, 35, 0, so the peak moves twice: to 30 at the first step and
  // to 35 at the seventh.
  const Step steps[] = {
      {kTagEventAllocation, 30, {0, 1, 0, 0, 30, 30}},
      {kTagEventAllocation, -5, {0, 2, 0, 0, 30, 30}},  // negative: counted, bytes untouched
      {kTagEventRelease, 20, {0, 2, 1, 0, 10, 30}},
      {kTagEventRelease, -1, {0, 2, 2, 0, 10, 30}},
      {kTagEventFailure, 999, {0, 2, 2, 1, 10, 30}},
      {7, 0, {0, 2, 2, 2, 10, 30}},  // any other kind is a failure
      {kTagEventAllocation, 25, {0, 3, 2, 2, 35, 35}},
      {kTagEventRelease, 35, {0, 3, 3, 2, 0, 35}},
  };
  const TagStatsEntry before = TagSnapshot(tag);  // earlier runs leave bytes 0 and peak 35
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "kind " << step.kind << " bytes " << step.bytes);
    // Calls the bookkeeping directly with no block behind it, so the steps must end at 0 bytes for
    // a repeated run to start level.
    RecordTagStatistics(step.kind, tag, step.bytes);
    TagStatsEntry s = TagSnapshot(tag);
    EXPECT_EQ(s.allocations - before.allocations, step.after.allocations);
    EXPECT_EQ(s.releases - before.releases, step.after.releases);
    EXPECT_EQ(s.failures - before.failures, step.after.failures);
    EXPECT_EQ(s.bytes_in_use, step.after.bytes_in_use);
    // On a repeated run the peak is already 35 at the first step, where the table says 30, so the
    // larger of the two is expected.
    EXPECT_EQ(s.peak_bytes_in_use,
              std::max(before.peak_bytes_in_use, step.after.peak_bytes_in_use));
  }
}

TEST_F(AllocatorTraceTest, RefusedAllocationCountsAFailureAndTracesTheRequest) {
  const AllocTag tag = MakeAllocTag("TA05");
  // Keeps 64 bytes in use, so a refused request that wrongly changed the bytes or the peak would
  // show against a nonzero value.
  void* live = AllocateMemory(64, tag);
  TagStatsEntry before = TagSnapshot(tag);
  // Armed after the live block is allocated, so the first heap allocation to be counted is the
  // refused 200-byte one.
  platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(AllocateMemory(200, tag), nullptr);
  TagStatsEntry after = TagSnapshot(tag);
  EXPECT_EQ(after.failures, before.failures + 1);
  EXPECT_EQ(after.allocations, before.allocations);
  EXPECT_EQ(after.releases, before.releases);
  EXPECT_EQ(after.bytes_in_use, before.bytes_in_use);
  EXPECT_EQ(after.peak_bytes_in_use, before.peak_bytes_in_use);

  auto messages = AllocatorMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, trace::AllocatorHeapAllocFailed::kNumber);
  // The arguments are the heap handle, the requested size without the header, and the four tag
  // characters as one byte each.
  ASSERT_EQ(messages[0].arguments.size(), 6u);
  EXPECT_EQ(U64Of(messages[0].arguments[0]),
            reinterpret_cast<uint64_t>(platform::GetProcessHeap()));
  EXPECT_EQ(U64Of(messages[0].arguments[1]), 200u);
  const char expected[] = "TA05";
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(messages[0].arguments[2 + i], std::vector<uint8_t>{uint8_t(expected[i])});
  FreeMemory(live);
}

TEST_F(AllocatorTraceTest, SizesThatCannotCarryTheHeaderFailWithOverflow) {
  const AllocTag tag = MakeAllocTag("TA06");
  const TagStatsEntry before = TagSnapshot(tag);
  struct Case {
    const char* what;
    void* (*call)(AllocTag);
    uint16_t number;
  };
  // The header takes 16 bytes. UINT64_MAX - 15 plus 16 wraps to 0, so that size is refused before
  // the heap is asked, while UINT64_MAX - 16 plus 16 is UINT64_MAX and just fits. The reallocation
  // starts from null, so it needs no old block to reach its own check.
  const Case cases[] = {
      {"AllocateMemory", [](AllocTag t) { return AllocateMemory(UINT64_MAX - 15, t); },
       trace::AllocatorSizeOverflow::kNumber},
      {"ReallocateMemory", [](AllocTag t) { return ReallocateMemory(nullptr, UINT64_MAX, t); },
       trace::AllocatorReallocSizeOverflow::kNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the single message found belongs to this call.
    capture_.Clear();
    EXPECT_EQ(c.call(tag), nullptr);
    auto messages = AllocatorMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, c.number);
    ASSERT_EQ(messages[0].arguments.size(), 1u);
    EXPECT_EQ(U64Of(messages[0].arguments[0]), static_cast<uint64_t>(StatusOverflow));
  }
  // Nothing is counted for a size that never reached the heap.
  TagStatsEntry after = TagSnapshot(tag);
  EXPECT_EQ(after.failures, before.failures);
  EXPECT_EQ(after.allocations, before.allocations);
  // The largest size that still fits reaches the heap, which refuses it.
  EXPECT_EQ(AllocateMemory(UINT64_MAX - 16, tag), nullptr);
  // Unlike the two overflow cases, this refusal came from the heap and therefore counts as a
  // failure.
  EXPECT_EQ(TagSnapshot(tag).failures - before.failures, 1u);
}

TEST(Allocator, ReallocateGrowsKeepingContentsAndZeroingTheRest) {
  const AllocTag tag = MakeAllocTag("TA07");
  const TagStatsEntry before = TagSnapshot(tag);
  auto* p = static_cast<unsigned char*>(AllocateMemory(100, tag));
  std::memset(p, 0xAB, 100);
  // Shrink first, so stale bytes past the new end would show if growth did not zero them.
  p = static_cast<unsigned char*>(ReallocateMemory(p, 10, tag));
  ASSERT_NE(p, nullptr);
  p = static_cast<unsigned char*>(ReallocateMemory(p, 5000, tag));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0xAB) << i;
  // Bytes 10 to 99 held 0xAB before the shrink, so finding zeros there proves that growth clears
  // everything past the old size: 5000 - 10 = 4990 bytes.
  EXPECT_TRUE(AllZero(p + 10, 4990));
  EXPECT_EQ(HeaderOf(p)->size, 5000u);
  EXPECT_EQ(HeaderOf(p)->magic, kBlockMagic);
  TagStatsEntry s = TagSnapshot(tag);
  // A resize counts as one release and one allocation, so the first allocation and two resizes
  // give 3 and 2.
  EXPECT_EQ(s.allocations - before.allocations, 3u);
  EXPECT_EQ(s.releases - before.releases, 2u);
  EXPECT_EQ(s.bytes_in_use, 5000);
  // The old size is taken off before the new one is added. In the other order the growth from 10
  // to 5000 would leave a peak of 5010.
  EXPECT_EQ(s.peak_bytes_in_use, 5000);
  FreeMemory(p);
  EXPECT_EQ(TagSnapshot(tag).bytes_in_use, 0);
}

TEST(Allocator, ReallocateMovesABlockToTheNewTag) {
  const AllocTag from = MakeAllocTag("TA08"), to = MakeAllocTag("TA09");
  const uint32_t releases = TagSnapshot(from).releases;
  // The old tag is not passed in: it comes from the block's header, so the 30 bytes leave TA08 and
  // the 40 new ones go to TA09.
  void* p = ReallocateMemory(AllocateMemory(30, from), 40, to);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HeaderOf(p)->tag, to);
  EXPECT_EQ(TagSnapshot(from).bytes_in_use, 0);
  EXPECT_EQ(TagSnapshot(from).releases - releases, 1u);
  EXPECT_EQ(TagSnapshot(to).bytes_in_use, 40);
  FreeMemory(p);
}

TEST(Allocator, ReallocateOfNothingAllocatesAndToZeroFrees) {
  const AllocTag tag = MakeAllocTag("TA10");
  const TagStatsEntry before = TagSnapshot(tag);
  void* p = ReallocateMemory(nullptr, 24, tag);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 24));
  EXPECT_EQ(TagSnapshot(tag).allocations - before.allocations, 1u);
  // Null is the normal result for size 0 and not a failure: the block is gone and its release
  // counted, so p must not be used again.
  EXPECT_EQ(ReallocateMemory(p, 0, tag), nullptr);
  TagStatsEntry s = TagSnapshot(tag);
  EXPECT_EQ(s.releases - before.releases, 1u);
  EXPECT_EQ(s.bytes_in_use, 0);
  // With neither a block nor a size there is nothing to do, and both counters stay as they were.
  EXPECT_EQ(ReallocateMemory(nullptr, 0, tag), nullptr);
  EXPECT_EQ(TagSnapshot(tag).allocations - before.allocations, 1u);
  EXPECT_EQ(TagSnapshot(tag).releases - before.releases, 1u);
}

TEST_F(AllocatorTraceTest, RefusedReallocationsCountAFailureAndTrace) {
  struct Case {
    const char* what;
    platform::fault::Service service;
    // Selects the heap call: with an old block the request goes through HeapReAlloc, without one
    // through HeapAlloc, and each path has its own message.
    bool with_old_block;
    uint16_t number;
  };
  const Case cases[] = {
      {"resize", platform::fault::Service::HeapReAlloc, true,
       trace::AllocatorHeapReAllocFailed::kNumber},
      {"first allocation", platform::fault::Service::HeapAlloc, false,
       trace::AllocatorReallocHeapAllocFailed::kNumber},
  };
  const AllocTag tag = MakeAllocTag("TA11");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* old = c.with_old_block ? AllocateMemory(70, tag) : nullptr;
    // Taken after the old block is allocated, so its 70 bytes are part of the starting state.
    TagStatsEntry before = TagSnapshot(tag);
    capture_.Clear();
    platform::fault::Arm(c.service, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    // The test does not free old afterwards: its release is already counted, so the caller must
    // treat the pointer as dead even though the resize failed.
    EXPECT_EQ(ReallocateMemory(old, 700, tag), nullptr);
    TagStatsEntry after = TagSnapshot(tag);
    EXPECT_EQ(after.failures, before.failures + 1);
    EXPECT_EQ(after.allocations, before.allocations);
    // A failed resize loses the old block: its release is counted and its bytes are gone.
    EXPECT_EQ(after.releases, before.releases + (c.with_old_block ? 1u : 0u));
    EXPECT_EQ(after.bytes_in_use, before.bytes_in_use - (c.with_old_block ? 70 : 0));
    auto messages = AllocatorMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, c.number);
    ASSERT_EQ(messages[0].arguments.size(), 6u);
    EXPECT_EQ(U64Of(messages[0].arguments[1]), 700u);
    EXPECT_EQ(messages[0].arguments[2], std::vector<uint8_t>{'T'});
  }
  // Neither case leaves bytes behind, although FreeMemory was never called here.
  EXPECT_EQ(TagSnapshot(tag).bytes_in_use, 0);
}

using AllocatorDeathTest = test::RuntimeDeathTest;

// A claimed slot is not given back, so a filled table would spoil later tests in the same process.
// Inside the child, problems are gathered as text and passed to ExitWith, because failed
// expectations there would not reach the parent's results.
TEST_F(AllocatorDeathTest, AFullTableStillServesNewTagsWithoutCounting) {
  EXPECT_EXIT(
      {
        std::string problem;
        // Claim every free slot with tags of our own.
        std::set<AllocTag> ours;
        uint32_t n = 0;
        for (uint32_t free_slots = 1; free_slots != 0;) {
          // Counts in base 26 through the last three letters: n = 0 gives FAAA, 27 gives FABB and
          // 676 gives FBAA.
          AllocTag t = RY_ALLOC_TAG('F', 'A' + n / 676, 'A' + n / 26 % 26, 'A' + n % 26);
          ++n;
          // A nonzero tag in the snapshot means that this tag already has a slot, so using it
          // would not fill a free one.
          if (test::TagSnapshot(t).tag != 0) continue;
          // One allocation is enough to claim a slot, and freeing the block at once leaves the tag
          // in place.
          FreeMemory(AllocateMemory(1, t));
          ours.insert(t);
          free_slots = 0;
          // Recounted after each new tag, so the loop ends exactly when no slot with tag 0
          // remains.
          for (const TagStatsEntry& e : TagStats) free_slots += e.tag == 0;
        }
        uint64_t allocations = 0;
        for (const TagStatsEntry& e : TagStats) allocations += e.allocations;

        const AllocTag fresh = MakeAllocTag("ZZZZ");
        void* p = AllocateMemory(48, fresh);
        if (p == nullptr || !AllZero(p, 48)) problem += "no zeroed block for a new tag; ";
        if (p != nullptr && FreeMemory(p) == 0) problem += "block not freed; ";
        void* q = ReallocateMemory(ReallocateMemory(nullptr, 8, fresh), 80, fresh);
        if (q == nullptr) problem += "no reallocation for a new tag; ";
        if (q != nullptr) FreeMemory(q);
        uint64_t after = 0;
        for (const TagStatsEntry& e : TagStats) {
          // The sum over the table catches a count booked on some other tag's slot, and the next
          // check catches a slot taken over by the new tag.
          after += e.allocations;
          if (e.tag == fresh) problem += "the new tag got a slot; ";
        }
        if (after != allocations) problem += "a full table counted the new tag somewhere; ";
        test::ExitWith(problem);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(AllocatorDeathTest, DamagedBlockHeadersEndTheProcess) {
  struct Case {
    const char* what;
    // Receives a block whose magic no longer matches, and is expected not to return.
    void (*act)(void*);
  };
  // Covers both ways through ReallocateMemory, since size 0 frees the block where another size
  // resizes it; each must check the header first.
  const Case cases[] = {
      {"FreeMemory", [](void* p) { FreeMemory(p); }},
      {"ReallocateMemory to a new size", [](void* p) { ReallocateMemory(p, 64, 1); }},
      {"ReallocateMemory to 0", [](void* p) { ReallocateMemory(p, 0, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case allocates and damages its block in a child of its own, so the parent's heap and
    // statistics stay untouched. Both the way the child ended and the fast-fail code in its output
    // must match, so an ordinary crash does not pass.
    EXPECT_EXIT(
        {
          void* p = AllocateMemory(32, MakeAllocTag("TD01"));
          const_cast<BlockHeader*>(HeaderOf(p))->magic = 0x314159AC;
          c.act(p);
        },
        test::EndedByFastFail,
        test::FastFailPattern(platform::FAST_FAIL_HEAP_METADATA_CORRUPTION));
  }
}

}  // namespace
}  // namespace ry
