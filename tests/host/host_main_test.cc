/*
 * Runs the host's main sequence under a trace capture and checks that the host component's
 * messages open with the start and close with the status that the call returned.
 */
#include "host/host_main.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/trace_capture.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

TEST(HostMain, TracesItsStartAndResultAndUnregisters) {
  platform::TraceCapture capture(kHostControlGuid, 5, 1);
  Status result = HostMain();
  EXPECT_FALSE(TracingActive());

  const platform::Guid& host = trace::InfoOf(trace::Component::Host).guid;
  std::vector<platform::CapturedMessage> host_messages;
  for (const auto& m : capture.Messages())
    if (m.guid == host) host_messages.push_back(m);
  ASSERT_GE(host_messages.size(), 2u);
  EXPECT_EQ(host_messages.front().number, trace::HostSequenceStarted::kNumber);
  const auto& last = host_messages.back();
  EXPECT_EQ(last.number, trace::HostMainResult::kNumber);
  ASSERT_EQ(last.arguments.size(), 1u);
  // The argument arrives as raw bytes, hence the copy. The run may end in failure; only the match
  // with the returned status counts.
  uint64_t traced;
  std::memcpy(&traced, last.arguments[0].data(), 8);
  EXPECT_EQ(traced, static_cast<uint64_t>(result));
}

}  // namespace
}  // namespace ry
