// The process heap and VirtualLock, which the runtime's allocator stands on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/memory.h"

namespace platform {
namespace {

using fault::Service;

// Tests the process heap through what a caller can observe: block contents, alignment, reported
// sizes and error codes, and then page locking. The tests share one heap handle from the fixture,
// and some arm a fault that makes a chosen later call of one service fail with a given error.
// Armed faults outlive the call that set them, so they are cleared before other work relies on
// that service. The byte check accepts a length of zero, so empty blocks and shrinking steps need
// no special case.
bool AllBytes(const void* p, size_t n, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != value) return false;
  return true;
}

class PlatformHeap : public testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early, so an armed fault cannot leak into the next
  // test.
  void TearDown() override { fault::DisarmAll(); }
  Handle heap_ = GetProcessHeap();
};

TEST_F(PlatformHeap, ZeroedBlocksOfEverySize) {
  EXPECT_NE(heap_, nullptr);
  EXPECT_EQ(heap_, GetProcessHeap());
  // Size 0 must still give a real, aligned block, and its reported size is 0.
  for (size_t size : {0u, 1u, 16u, 100u, 4096u, 1u << 20}) {
    SCOPED_TRACE(size);
    void* p = HeapAlloc(heap_, HEAP_ZERO_MEMORY, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(HeapSize(heap_, 0, p), size);
    EXPECT_TRUE(AllBytes(p, size, 0));
    EXPECT_NE(HeapFree(heap_, 0, p), 0);
  }
  // Freeing null counts as success.
  EXPECT_NE(HeapFree(heap_, 0, nullptr), 0);
}

TEST_F(PlatformHeap, ReAllocKeepsContentsAndZeroesEveryAddedByte) {
  // Each step resizes the block, then checks that the kept prefix still holds the fill and the
  // rest is zero, then fills the whole block again. Shrinking and growing within the C library's
  // rounded-up size is where stale bytes would survive.
  const size_t steps[] = {100, 10, 20, 24, 3, 5000, 4000, 6000, 1};
  // From 40 to 100, the first 40 bytes must stay 0xCD and the other 60 must be zero. From 10 to
  // 20, bytes 10 to 19 may still hold the fill from when the block was 100 long.
  size_t size = 40;
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap_, HEAP_ZERO_MEMORY, size));
  std::memset(p, 0xCD, size);
  for (size_t next : steps) {
    SCOPED_TRACE(testing::Message() << size << " -> " << next);
    p = static_cast<unsigned char*>(HeapReAlloc(heap_, HEAP_ZERO_MEMORY, p, next));
    ASSERT_NE(p, nullptr);
    // When shrinking, kept equals next, so the zero check below covers no bytes.
    size_t kept = std::min(size, next);
    EXPECT_TRUE(AllBytes(p, kept, 0xCD));
    EXPECT_TRUE(AllBytes(p + kept, next - kept, 0));
    EXPECT_EQ(HeapSize(heap_, 0, p), next);
    // Refilling the whole block makes any byte that a later growth fails to clear show up as 0xCD.
    std::memset(p, 0xCD, next);
    size = next;
  }
  HeapFree(heap_, 0, p);
}

TEST_F(PlatformHeap, FaultsFailTheChosenCallOnceOrFromThenOn) {
  struct Case {
    const char* what;
    Service service;
    bool persistent;
    std::vector<bool> fails;  // for calls 1, 2, 3, 4 after arming the 2nd
  };
  const Case cases[] = {
      {"HeapAlloc once", Service::HeapAlloc, false, {false, true, false, false}},
      {"HeapAlloc persistent", Service::HeapAlloc, true, {false, true, true, true}},
      {"HeapReAlloc once", Service::HeapReAlloc, false, {false, true, false, false}},
      {"HeapReAlloc persistent", Service::HeapReAlloc, true, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* block = HeapAlloc(heap_, HEAP_ZERO_MEMORY, 8);
    std::memset(block, 0x5A, 8);
    // Counting starts here, so the allocation of block above is not one of the four calls.
    fault::Arm(c.service, 2, ERROR_OUTOFMEMORY, c.persistent);
    for (bool expect_failure : c.fails) {
      SetLastError(0);
      if (c.service == Service::HeapAlloc) {
        void* p = HeapAlloc(heap_, 0, 32);
        EXPECT_EQ(p == nullptr, expect_failure);
        // On the failing calls p is null, which HeapFree accepts.
        HeapFree(heap_, 0, p);
      } else {
        void* p = HeapReAlloc(heap_, HEAP_ZERO_MEMORY, block, 8);
        EXPECT_EQ(p == nullptr, expect_failure);
        // A successful resize may move the block, so the old pointer is dropped; after a failure
        // it is still the one to use and free.
        if (p != nullptr) block = p;
        // A refused resize leaves the block as it was.
        EXPECT_TRUE(AllBytes(block, 8, 0x5A));
      }
      // A successful call must leave the 0 set above untouched, as must the HeapFree in between.
      EXPECT_EQ(GetLastError(), expect_failure ? ERROR_OUTOFMEMORY : 0u);
    }
    // A persistent HeapAlloc fault would otherwise fail the allocation that opens the next case.
    fault::Disarm(c.service);
    HeapFree(heap_, 0, block);
  }
}

TEST_F(PlatformHeap, RefusesSizesItCannotRecord) {
  SetLastError(0);
  EXPECT_EQ(HeapAlloc(heap_, 0, SIZE_MAX), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  void* p = HeapAlloc(heap_, 0, 1);
  SetLastError(0);
  // A size this close to the limit wraps around once more than 8 bytes are added to it; the call
  // must fail instead of returning a tiny block.
  EXPECT_EQ(HeapReAlloc(heap_, 0, p, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // The refused resize did not release p, so it is freed here.
  HeapFree(heap_, 0, p);
}

TEST_F(PlatformHeap, VirtualLockPinsPagesOrReportsTheInjectedError) {
  // The alignment makes the array cover exactly three 4096-byte pages.
  alignas(4096) static unsigned char pages[3 * 4096];
  EXPECT_NE(VirtualLock(pages, sizeof pages), 0) << "last error " << GetLastError();
  fault::Arm(Service::VirtualLock, 1, ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(VirtualLock(pages, sizeof pages), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The fault was armed for one call only, so this one succeeds again.
  EXPECT_NE(VirtualLock(pages, 4096), 0);
}

}  // namespace
}  // namespace platform
