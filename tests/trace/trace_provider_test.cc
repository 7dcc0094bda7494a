/*
 * Checks the host's trace provider inside the test process, with a TraceCapture in the place of a
 * session. The capture's requests reach the provider's control callback, which stores level, flags
 * and logger handle in g_host_trace_block; the tests then read that block back, or fire RY_TRACE
 * points and look at what the capture holds. Block and registration are global to the process, so
 * the fixture unregisters after each test.
 */
#include "trace/trace_provider.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/trace_capture.h"
#include "trace/trace_point.h"

namespace ry::trace {
namespace {

// Points of every level, for this test only.
using TestError = Point<Component::Host, 90, Level::Error, void(U64)>;
using TestWarning = Point<Component::Host, 91, Level::Warning, void()>;
using TestInformation = Point<Component::Host, 92, Level::Information, void(U32)>;
using TestVerbose = Point<Component::Host, 93, Level::Verbose, void()>;

// Keeps the capture's order and repeats, so a comparison checks order and count as well as which
// points were sent.
std::vector<uint16_t> NumbersOf(const platform::TraceCapture& capture) {
  std::vector<uint16_t> numbers;
  for (const auto& m : capture.Messages()) numbers.push_back(m.number);
  return numbers;
}

void EmitAllLevels() {
  RY_TRACE(TestError, uint64_t{1});
  RY_TRACE(TestWarning);
  RY_TRACE(TestInformation, uint32_t{3});
  RY_TRACE(TestVerbose);
}

class TraceProviderTest : public testing::Test {
 protected:
  // Also runs after tests that never registered or have already unregistered, so the call must
  // cope without a registration.
  void TearDown() override { UnregisterTraceProvider(); }
};

TEST_F(TraceProviderTest, EnableMatrix) {
  struct Case {
    uint8_t level;
    uint32_t flags;
    std::vector<uint16_t> sent;
  };
  // A point is sent when its level is at most the session's and bit 0 of the flags is set. {4,
  // 0xFFFFFFFF} lets 90 to 92 through and holds back Verbose 93; {5, 0x2} sends nothing because
  // bit 0 is clear, and level 0 is below every point.
  const Case cases[] = {
      {3, 0x1, {90, 91}}, {5, 0x2, {}}, {5, 0x1, {90, 91, 92, 93}}, {4, 0xFFFFFFFF, {90, 91, 92}},
      {2, 0x1, {90}},     {0, 0x1, {}},
  };
  RegisterTraceProvider();
  platform::TraceCapture capture(kHostControlGuid, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int{c.level} << " flags " << c.flags);
    capture.Clear();
    capture.Enable(c.level, c.flags);
    EmitAllLevels();
    EXPECT_EQ(NumbersOf(capture), c.sent);
  }
}

TEST_F(TraceProviderTest, MessagesCarryTheComponentGuidNumberAndFlags) {
  RegisterTraceProvider();
  platform::TraceCapture capture(kHostControlGuid, 5, 1);
  // All the set bits lie in the upper half, so an argument cut to 32 bits would arrive as 0.
  RY_TRACE(TestError, uint64_t{0x8000001100000000});
  auto messages = capture.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].guid, InfoOf(Component::Host).guid);
  EXPECT_EQ(messages[0].number, TestError::kNumber);
  EXPECT_EQ(messages[0].flags, 0x2Bu);
  ASSERT_EQ(messages[0].arguments.size(), 1u);
  uint64_t value;
  ASSERT_EQ(messages[0].arguments[0].size(), 8u);
  std::memcpy(&value, messages[0].arguments[0].data(), 8);
  EXPECT_EQ(value, 0x8000001100000000u);
}

TEST_F(TraceProviderTest, DisableClearsLevelFlagsAndLogger) {
  RegisterTraceProvider();
  platform::TraceCapture capture(kHostControlGuid, 5, 1);
  EXPECT_EQ(g_host_trace_block.level, 5);
  EXPECT_EQ(g_host_trace_block.enable_flags, 1u);
  EXPECT_NE(g_host_trace_block.logger_handle, 0u);
  capture.Disable();
  EXPECT_EQ(g_host_trace_block.level, 0);
  EXPECT_EQ(g_host_trace_block.enable_flags, 0u);
  EXPECT_EQ(g_host_trace_block.logger_handle, 0u);
  EmitAllLevels();
  EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(TraceProviderTest, UnknownRequestsReturn87AndChangeNothing) {
  RegisterTraceProvider();
  platform::TraceCapture capture(kHostControlGuid, 4, 1);
  const TraceControlBlock before = g_host_trace_block;
  for (uint32_t request : {0u, 1u, 2u, 3u, 6u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(capture.SendRequest(request), platform::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(g_host_trace_block.level, before.level);
    EXPECT_EQ(g_host_trace_block.enable_flags, before.enable_flags);
    EXPECT_EQ(g_host_trace_block.logger_handle, before.logger_handle);
  }
}

TEST_F(TraceProviderTest, NothingIsSentBeforeRegistrationOrAfterUnregistration) {
  platform::TraceCapture capture(kHostControlGuid, 5, 1);
  EXPECT_FALSE(TracingActive());
  EmitAllLevels();
  EXPECT_TRUE(capture.Messages().empty());

  // A session that is already running enables the provider while it registers.
  RegisterTraceProvider();
  EXPECT_TRUE(TracingActive());
  EXPECT_EQ(g_host_trace_block.level, 5);
  EmitAllLevels();
  EXPECT_EQ(capture.Messages().size(), 4u);

  capture.Clear();
  UnregisterTraceProvider();
  EXPECT_FALSE(TracingActive());
  // A list head that points to itself is an empty list.
  EXPECT_EQ(ProviderList, &ProviderList);
  EXPECT_EQ(g_host_trace_block.registration_handle, 0u);
  EmitAllLevels();
  EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(TraceProviderTest, ArgumentsAreNotEvaluatedWhenDisabled) {
  RegisterTraceProvider();
  int evaluated = 0;
  // Counts its calls, which shows whether the macro evaluated its argument.
  auto value = [&] {
    ++evaluated;
    return uint64_t{7};
  };
  RY_TRACE(TestError, value());
  EXPECT_EQ(evaluated, 0);
  platform::TraceCapture capture(kHostControlGuid, 2, 1);
  RY_TRACE(TestError, value());
  EXPECT_EQ(evaluated, 1);
}

TEST_F(TraceProviderTest, RedirectedBlockReceivesTheSettings) {
  TraceControlBlock target{};
  TraceControlBlock block{};
  // With this option logger_handle holds the address of another block, not a logger, so a disable
  // must leave the field alone. With options back at 0 the same request clears it.
  block.options = 0x2;
  block.logger_handle = reinterpret_cast<uint64_t>(&target);
  // Starts nonzero so that the callback's write of 0 can be seen.
  uint32_t size = 99;
  EXPECT_EQ(TraceControlCallback(platform::WMI_DISABLE_EVENTS, &block, &size, nullptr), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block.logger_handle, reinterpret_cast<uint64_t>(&target));  // untouched
  target.level = 4;
  block.options = 0;
  EXPECT_EQ(TraceControlCallback(platform::WMI_DISABLE_EVENTS, &block, &size, nullptr), 0u);
  EXPECT_EQ(block.logger_handle, 0u);
}

}  // namespace
}  // namespace ry::trace
