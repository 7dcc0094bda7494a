// The runtime's start-up and teardown, and what the teardown reports. Each scenario runs in a
// child process of its own, since the runtime starts and stops once per process.

#include "runtime/runtime_lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/trace_capture.h"
#include "runtime/alloc_tag.h"
#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "runtime/tag_stats.h"
#include "runtime/type_table.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

using platform::CapturedMessage;
using trace::Component;

// Runs scenario in a child process and passes when it recorded no test failure; the child's
// failure messages go to its standard error, which the death test shows.
#define RUN_IN_CHILD(scenario)                            \
  EXPECT_EXIT(                                            \
      {                                                   \
        scenario();                                       \
        std::exit(::testing::Test::HasFailure() ? 1 : 0); \
      },                                                  \
      ::testing::ExitedWithCode(0), "")

// Picks the messages of one kind, in captured order. Guid and number must both match, because a
// number is looked up within its component.
template <typename P>
std::vector<CapturedMessage> MessagesOf(const std::vector<CapturedMessage>& all) {
  std::vector<CapturedMessage> out;
  for (const auto& m : all)
    if (m.guid == P::Guid() && m.number == P::kNumber) out.push_back(m);
  return out;
}

// Turns a traced string back into text and drops one terminator: 12 bytes become 6 units, then the
// 5 of u"Leaky".
std::u16string WideArgument(const std::vector<uint8_t>& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  if (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// T must have the width that was traced: reading a 4-byte reference count as uint64_t fails the
// size check.
template <typename T>
T ValueArgument(const std::vector<uint8_t>& bytes) {
  T value{};
  EXPECT_EQ(bytes.size(), sizeof(T));
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// A tag is traced as four arguments of one character each, so the values that belong to it start
// at argument 4.
std::string TagOf(const CapturedMessage& m) {
  std::string tag;
  for (int i = 0; i < 4; ++i) tag.push_back(static_cast<char>(m.arguments[i].at(0)));
  return tag;
}

// Captures trace messages for the length of a scenario. The capture member is built before the
// constructor body registers the provider and is destroyed after the destructor body unregisters
// it. Scenarios create it ahead of StartRuntime so that start-up messages are caught too.
struct Session {
  Session() { RegisterTraceProvider(); }
  ~Session() { UnregisterTraceProvider(); }
  platform::TraceCapture capture{kHostControlGuid, 5, 1};
};

void CleanRun() {
  Session session;
  ASSERT_EQ(StartRuntime(), StatusSuccess);
  ASSERT_NE(g_process_prng, nullptr);
  uint8_t random[32] = {};
  // Nonzero means success. The bytes themselves are not judged, since random output has no
  // expected value.
  EXPECT_NE(g_process_prng(random, sizeof random), 0);

  const char16_t* names[] = {u"Type", u"Alloc", u"StringUTF8", u"StringUTF16"};
  TypeObject* globals[] = {g_type_type, g_alloc_type, g_string_utf8_type, g_string_utf16_type};
  // Stops the scenario on a wrong count, because the loop below reads four slots.
  ASSERT_EQ(g_type_table.count, 4);
  // A type's index is its slot, and the slots follow the order of registration. Names are compared
  // up to their terminator.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g_type_table.slots[i], globals[i]);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(globals[i]->name.chars)),
              std::u16string(names[i]));
    EXPECT_EQ(globals[i]->index, i);
    EXPECT_EQ(GetObjectType(globals[i]), g_type_type);  // every type is an instance of "Type"
  }
  // "Type" counts the types registered after it, not itself.
  EXPECT_EQ(g_type_type->live_instances, 3);

  // Drops the start-up messages so that what follows comes from the teardown alone.
  session.capture.Clear();
  StopRuntime();
  const auto messages = session.capture.Messages();
  auto types = MessagesOf<trace::ObjectTypeReport>(messages);
  std::vector<std::u16string> reported;
  for (const auto& m : types) reported.push_back(WideArgument(m.arguments[0]));
  // Sorted so that the check covers which types are reported and how often, but not in which
  // order.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (std::vector<std::u16string>{u"Alloc", u"StringUTF16", u"StringUTF8", u"Type"}));
  for (const auto& m : types) {
    if (WideArgument(m.arguments[0]) == u"Type") {
      // The same 3 as before the teardown: the report must give the count from before the other
      // built-in types were let go.
      EXPECT_EQ(ValueArgument<uint64_t>(m.arguments[1]), 3u);
    }
  }
  EXPECT_TRUE(MessagesOf<trace::ObjectStillAlive>(messages).empty());
  EXPECT_TRUE(MessagesOf<trace::StatisticsTagInUse>(messages).empty());
  auto idle = MessagesOf<trace::StatisticsTagIdle>(messages);
  // Idle tags are those with nothing left in use. Stopping here on an empty list protects the
  // access to idle[0].
  ASSERT_FALSE(idle.empty());
  EXPECT_EQ(TagOf(idle[0]), "SA01");
  EXPECT_EQ(g_type_table.count, 0);
}

TEST(RuntimeLifecycleDeathTest, CleanRunReportsEveryTypeOnceAndNoLeak) {
  RUN_IN_CHILD(CleanRun);
}

// Stops the runtime while a type and one of its objects are still held, and checks that each shows
// up in its own kind of report.
void LeakedObject() {
  Session session;
  ASSERT_EQ(StartRuntime(), StatusSuccess);
  StringSpan name{10, u"Leaky"};
  TypeObject* leaky = nullptr;
  ASSERT_EQ(CreateType(&name, nullptr, &leaky), StatusSuccess);
  void* body = nullptr;
  constexpr AllocTag kTag = MakeAllocTag("TLK1");
  ASSERT_EQ(CreateObject(leaky, 40, kTag, &body, 0), StatusSuccess);
  // The second strong reference makes the reported counts differ, 2 strong and 1 weak, so swapped
  // arguments would be noticed.
  RetainObject(body);

  session.capture.Clear();
  StopRuntime();
  const auto messages = session.capture.Messages();
  auto alive = MessagesOf<trace::ObjectStillAlive>(messages);
  // One message per object, not per reference: the two strong references still give a single
  // report.
  ASSERT_EQ(alive.size(), 1u);
  EXPECT_EQ(WideArgument(alive[0].arguments[0]), u"Leaky");
  // The body is used as an address here; nothing reads through it after the teardown.
  EXPECT_EQ(ValueArgument<uint64_t>(alive[0].arguments[1]), reinterpret_cast<uint64_t>(body));
  EXPECT_EQ(ValueArgument<uint32_t>(alive[0].arguments[2]), 2u);
  EXPECT_EQ(ValueArgument<uint32_t>(alive[0].arguments[3]), 1u);

  // The type the test still holds is reported as a type, not as a leak.
  int leaky_reports = 0;
  for (const auto& m : MessagesOf<trace::ObjectTypeReport>(messages))
    if (WideArgument(m.arguments[0]) == u"Leaky") ++leaky_reports;
  EXPECT_EQ(leaky_reports, 1);

  // The leaked object's tag shows its block in use, as does "SA01" for the type still held.
  std::vector<std::string> tags_in_use;
  for (const auto& m : MessagesOf<trace::StatisticsTagInUse>(messages)) {
    tags_in_use.push_back(TagOf(m));
    if (TagOf(m) == "TLK1") {
      // The tag is charged for the whole block: 40 bytes of body plus the 32-byte header, 72 in
      // all.
      EXPECT_EQ(ValueArgument<uint64_t>(m.arguments[5]), 40u + 32u);
    }
  }
  std::sort(tags_in_use.begin(), tags_in_use.end());
  // An exact list, so memory left behind under another tag would fail the test as well.
  EXPECT_EQ(tags_in_use, (std::vector<std::string>{"SA01", "TLK1"}));
}

TEST(RuntimeLifecycleDeathTest, LeakedObjectIsReportedOnceWithItsTag) {
  RUN_IN_CHILD(LeakedObject);
}

void VirtualLockRefused() {
  Session session;
  // Armed before the start, because the pinning happens inside StartRuntime. The start must still
  // succeed and leave a single warning that carries the system's error code.
  platform::fault::Arm(platform::fault::Service::VirtualLock, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_EQ(StartRuntime(), StatusSuccess);
  auto warnings = MessagesOf<trace::StatisticsVirtualLockFailed>(session.capture.Messages());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(ValueArgument<uint32_t>(warnings[0].arguments[0]), platform::ERROR_NOT_ENOUGH_MEMORY);
  // The teardown has to work on statistics that were never pinned.
  StopRuntime();
}

TEST(RuntimeLifecycleDeathTest, RefusedPinningIsReportedAndTolerated) {
  RUN_IN_CHILD(VirtualLockRefused);
}

// A built-in type that cannot be created fails the start-up with its own messages; the teardown
// still runs.
struct TypeFailureCase {
  uint32_t failing_allocation;  // which heap allocation of the start-up fails
  // Has a meaning only together with component, whose guid it is matched against.
  uint16_t object_or_string_number;
  Component component;
  uint16_t host_number;
};

// Runs one start-up with the chosen heap allocation failing and looks for two messages: one from
// the component that could not create its type and one from the host. Other messages, such as one
// about the allocation itself, are allowed.
void BuiltinTypeFails(const TypeFailureCase& c) {
  Session session;
  platform::fault::Arm(platform::fault::Service::HeapAlloc, c.failing_allocation,
                       platform::ERROR_NOT_ENOUGH_MEMORY);
  Status status = StartRuntime();
  // Done before anything else so that the teardown runs with a working heap.
  platform::fault::DisarmAll();
  EXPECT_EQ(status, StatusOutOfMemory);
  const auto messages = session.capture.Messages();
  const platform::Guid& component = trace::InfoOf(c.component).guid;
  const platform::Guid& host = trace::InfoOf(Component::Host).guid;
  bool component_message = false, host_message = false;
  for (const auto& m : messages) {
    if (m.guid == component && m.number == c.object_or_string_number) component_message = true;
    if (m.guid == host && m.number == c.host_number) host_message = true;
  }
  EXPECT_TRUE(component_message);
  EXPECT_TRUE(host_message);
  // Has to cope with a half-built runtime: when allocation 4 fails, three built-in types already
  // exist.
  StopRuntime();
}

TEST(RuntimeLifecycleDeathTest, EachBuiltinTypeFailureHasItsMessages) {
  // The start-up makes one heap allocation per built-in type, in the order Type, Alloc,
  // StringUTF8, StringUTF16, so the allocation's number selects the type. A new heap allocation
  // ahead of these would shift the numbers.
  const TypeFailureCase cases[] = {
      {1, trace::ObjectTypeTypeFailed::kNumber, Component::Object,
       trace::HostCoreTypesFailed::kNumber},
      {2, trace::ObjectAllocTypeFailed::kNumber, Component::Object,
       trace::HostCoreTypesFailed::kNumber},
      {3, trace::StringRegisterUtf8TypeFailed::kNumber, Component::String,
       trace::HostStringTypeFailed::kNumber},
      {4, trace::StringRegisterUtf16TypeFailed::kNumber, Component::String,
       trace::HostStringTypeFailed::kNumber},
  };
  for (const TypeFailureCase& c : cases) {
    SCOPED_TRACE(c.failing_allocation);
    // Written out because the scenario takes an argument. The dup2 sends standard output to
    // standard error, where the death test picks up the child's failure messages. A child per case
    // is needed since a process starts the runtime once.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          BuiltinTypeFails(c);
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace ry
