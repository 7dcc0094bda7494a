// The fault layer's own count of the faults it made fire, which the failure-path tests rely on.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/memory.h"

namespace platform {
namespace {

using fault::Service;

// One heap allocation; true when it succeeded.
bool Allocates() {
  void* block = HeapAlloc(GetProcessHeap(), 0, 16);
  if (block == nullptr) return false;
  HeapFree(GetProcessHeap(), 0, block);
  return true;
}

class FaultInjection : public testing::Test {
 protected:
  void TearDown() override { fault::DisarmAll(); }
};

TEST_F(FaultInjection, AOneOffFaultFiresOnceAtItsCall) {
  fault::Arm(Service::HeapAlloc, 2, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(fault::FiredCount(Service::HeapAlloc), 0u);
  EXPECT_TRUE(Allocates());
  EXPECT_EQ(fault::FiredCount(Service::HeapAlloc), 0u);
  EXPECT_FALSE(Allocates());
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(Allocates());
  EXPECT_EQ(fault::FiredCount(Service::HeapAlloc), 1u);
  EXPECT_EQ(fault::FiredCount(Service::HeapReAlloc), 0u);  // counted per service
}

TEST_F(FaultInjection, APersistentFaultCountsEveryFailedCallAndTheCountOutlivesDisarming) {
  fault::Arm(Service::HeapAlloc, 1, ERROR_NOT_ENOUGH_MEMORY, true);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Allocates());
  EXPECT_EQ(fault::FiredCount(Service::HeapAlloc), 3u);
  fault::Disarm(Service::HeapAlloc);
  EXPECT_TRUE(Allocates());
  EXPECT_EQ(fault::FiredCount(Service::HeapAlloc), 3u);
  fault::Arm(Service::HeapAlloc, 5, ERROR_NOT_ENOUGH_MEMORY);  // arming starts a new count
  EXPECT_EQ(fault::FiredCount(Service::HeapAlloc), 0u);
}

}  // namespace
}  // namespace platform
