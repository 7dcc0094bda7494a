// rybus through a real ryhost: a probe main plugin loads it as a secondary plugin, finds it by
// its identity in the interface registry and drives it.

#include <gtest/gtest.h>

#include "tests/examples/examples_test_support.h"

namespace ry::examples_test {
namespace {

using Lines = std::vector<std::string>;

const std::string kNoSubscription = "0x8000001100000000";
const std::string kInvalidArgument = "0x8000000200000000";
const std::string kZero = "0x0000000000000000";

TEST(RybusThroughTheHost, DeliversInOrderAndSurvivesUnsubscribesDuringDelivery) {
  HostTree tree({{kFixtures + "/bus_probe.dll", "ryscm.dll"}, {"rybus.dll", "rybus.dll"}});
  HostRun r = RunProgram(tree.host().string(), {"--main", "ryscm", "--plug", "rybus"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(
      LinesStartingWith(r.out, "probe: "),
      (Lines{
          "probe: loaded " + kZero,
          "probe: bus version 1",
          // Subscribers of the topic, in the order they subscribed; another topic's is not called.
          "probe: order: a:1, b:1, c:1 delivered 3",
          "probe: unknown id: " + kNoSubscription,
          // b ends itself from inside its call; a ends c before c's turn: c is skipped.
          "probe: self and later: a:1, a unsubscribed " + kZero + ", b:1, b unsubscribed " + kZero +
              " delivered 2",
          "probe: after: a:2 delivered 1",
          // A handler may publish; the inner delivery runs inside the outer one, on this thread.
          "probe: nested: outer:1, inner:inner, outer nested delivered 1",
          // A handler's own reference keeps the message after the publisher released its own.
          "probe: kept: 1 sequence>0 1 release 0",
          // Unsubscribe on another thread waits for the call running on the publisher's thread.
          "probe: cross-thread: unsubscribed " + kZero,
          "probe: cross-thread: delivered 1 then 0, calls 1",
          "probe: null topic: " + kInvalidArgument + " id 0",
          "probe: data null: " + kInvalidArgument + " message null 1",
          // The C++ header's holders (the builder's buffer grows past its first 4 bytes).
          "probe: builder: bus 2+2=four status " + kZero + " taken bus 2+2=four",
          "probe: out: " + kZero + " made",
          "probe: weak: alive 1 after 0",
          "probe: unloaded " + kZero,
          // More loads than the type table has free slots: one registration serves them all.
          "probe: reloads: 300, messages of the first type 300",
      }))
      << r.err;
}

}  // namespace
}  // namespace ry::examples_test
