// Logger handles: what an enable record carries, and a handle that outlives its controller.

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/trace_capture.h"
#include "platform/tracing.h"

namespace platform {
namespace {

constexpr Guid kControl = {0x1234ABCD, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr Guid kMessage = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST(TraceLoggerHandle, CarriesLevelAndFlags) {
  TraceCapture capture(kControl, 4, 0x8001);
  EXPECT_EQ(GetTraceEnableLevel(capture.logger()), 4);
  EXPECT_EQ(GetTraceEnableFlags(capture.logger()), 0x8001u);
  EXPECT_EQ(GetTraceEnableLevel(0x1234), 0);  // not a handle made here
  EXPECT_EQ(GetTraceEnableFlags(0x1234), 0u);
}

TEST(TraceLoggerHandle, AHandleOfAnEndedControllerReachesNoLaterOne) {
  TRACEHANDLE stale;
  {
    TraceCapture first(kControl, 5, 1);
    stale = first.logger();
    EXPECT_EQ(TraceMessage(stale, 0x2B, &kMessage, 10, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(first.Messages().size(), 1u);
  }
  TraceCapture second(kControl, 5, 1);  // takes the slot the first one left
  EXPECT_NE(second.logger(), stale);
  EXPECT_EQ(TraceMessage(stale, 0x2B, &kMessage, 11, nullptr, 0), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(second.Messages().empty());
  EXPECT_EQ(TraceMessage(second.logger(), 0x2B, &kMessage, 12, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(second.Messages().size(), 1u);
}

}  // namespace
}  // namespace platform
