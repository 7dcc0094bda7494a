/*
 * Checks the creation of UTF-8 and UTF-16 string objects: layout, size limits and failure. Each
 * test runs a table of cases through both create functions, with the result pointer preset to a
 * non-null marker so that a failure must be seen to clear it. Allocation counters kept per tag
 * then show whether the heap was asked, and the captured messages show which check refused.
 */
#include "strings/string_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "runtime/objects.h"
#include "runtime/type_table.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry {
namespace {

using test::BareMessageOf;
using test::Message;
using test::StatusMessage;
using test::StatusMessageOf;
using trace::Component;

constexpr uint64_t kMax = ~uint64_t{0};

class StringObjectTest : public test::StringsTest {
 protected:
  std::vector<Message> StringMessages() const { return Messages({Component::String}); }
};

using Create = Status (*)(const StringSpan*, StringObject**, AllocTag);

struct Kind {
  const char* name;
  Create create;
  // The address of the global type pointer, so that its value is read when the test runs, after
  // the fixture has started the runtime.
  TypeObject** type;
  uint64_t terminator;
};
const Kind kKinds[] = {{"UTF-8", &CreateStringUtf8, &g_string_utf8_type, 1},
                       {"UTF-16", &CreateStringUtf16, &g_string_utf16_type, 2}};

// Length, body, terminator and type of a new string from (source length, source pointer), for
// both kinds; each allocation is one block of header + body under the caller's tag.
TEST_F(StringObjectTest, HoldsACopyFollowedByItsTerminatorInOneBlock) {
  // Zeros inside the text show that the length decides what is copied. At length 4 the source goes
  // on with 0 and 'c', so a UTF-16 terminator copied from it, not written as zero, would be
  // noticed.
  const char source[] = {'a', 0, 'b', 0, 0, 'c', 'd', 'e'};
  struct Case {
    uint64_t length;
    const char* chars;
  };
  // A null source with a length asks for a zeroed body of that length. The lengths are even so
  // that both kinds accept them.
  const Case cases[] = {{0, nullptr}, {6, nullptr}, {8, source}, {4, source}};
  int n = 0;
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " length " + std::to_string(c.length) +
                   (c.chars ? " copied" : " zeroed"));
      // Each case gets a tag of its own by adding n in the top byte, so the counters checked below
      // belong to a single string.
      const AllocTag tag = MakeAllocTag("TS00") + (static_cast<AllocTag>(n++) << 24);
      const StringSpan span{c.length, c.chars};
      StringObject* s = reinterpret_cast<StringObject*>(1);
      ASSERT_EQ(kind.create(&span, &s, tag), StatusSuccess);
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(test::PointsIntoItself(s));
      EXPECT_EQ(s->text.length, c.length);
      const std::string expected =
          c.chars ? std::string(c.chars, c.length) : std::string(c.length, '\0');
      EXPECT_EQ(test::Bytes(s), expected);
      const auto* end = static_cast<const uint8_t*>(s->text.chars) + c.length;
      // The terminator lies behind the counted length: one zero byte for UTF-8, two for UTF-16.
      for (uint64_t i = 0; i < kind.terminator; ++i) EXPECT_EQ(end[i], 0) << i;
      EXPECT_EQ(GetObjectType(s), *kind.type);
      // One block: the 32-byte object header and a body of length + 16 + terminator.
      EXPECT_EQ(test::TagSnapshot(tag).bytes_in_use,
                static_cast<int64_t>(32 + kStringCharsOffset + c.length + kind.terminator));
      // For UTF-8 with length 8 the block has 32 + 16 + 8 + 1 = 57 bytes.
      EXPECT_EQ(test::TagSnapshot(tag).allocations, 1u);
      EXPECT_EQ(ReleaseObject(s), 0);
      EXPECT_EQ(test::TagSnapshot(tag).bytes_in_use, 0);
    }
  }
  EXPECT_EQ(StringMessages(), std::vector<Message>{});
}

// Every size check runs before any allocation and leaves out null.
TEST_F(StringObjectTest, RejectsBadLengthsBeforeAllocating) {
  struct Case {
    Create create;
    uint64_t length;
    Status status;
    Message message;
  };
  // The body is a 16-byte header, the text and the terminator, added in that order. For UTF-8,
  // kMax - 15 wraps at the header, while kMax - 16 reaches exactly kMax and wraps at the
  // terminator. UTF-16 checks for an odd length first, so kMax is refused as odd, and its size
  // case needs the even kMax - 17.
  const Case cases[] = {
      {&CreateStringUtf8, kMax, StatusOverflow,
       StatusMessageOf<trace::StringCreateUtf8HeaderOverflow>(StatusOverflow)},
      {&CreateStringUtf8, kMax - 15, StatusOverflow,
       StatusMessageOf<trace::StringCreateUtf8HeaderOverflow>(StatusOverflow)},
      {&CreateStringUtf8, kMax - 16, StatusOverflow,
       StatusMessageOf<trace::StringCreateUtf8SizeOverflow>(StatusOverflow)},
      {&CreateStringUtf16, 3, StatusInvalidArgument,
       BareMessageOf<trace::StringCreateUtf16OddLength>()},
      {&CreateStringUtf16, kMax, StatusInvalidArgument,
       BareMessageOf<trace::StringCreateUtf16OddLength>()},
      {&CreateStringUtf16, kMax - 15, StatusOverflow,
       StatusMessageOf<trace::StringCreateUtf16HeaderOverflow>(StatusOverflow)},
      {&CreateStringUtf16, kMax - 17, StatusOverflow,
       StatusMessageOf<trace::StringCreateUtf16SizeOverflow>(StatusOverflow)},
  };
  const AllocTag tag = MakeAllocTag("TS10");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ClearMessages();
    const StringSpan span{c.length, nullptr};
    StringObject* s = reinterpret_cast<StringObject*>(1);
    EXPECT_EQ(c.create(&span, &s, tag), c.status);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(StringMessages(), std::vector<Message>{c.message});
  }
  // Neither an allocation nor a refused one was counted, so the heap was not asked under this tag.
  EXPECT_EQ(test::TagSnapshot(tag).allocations + test::TagSnapshot(tag).failures, 0u);
}

// The largest lengths that pass the checks reach CreateObject, which refuses them itself.
TEST_F(StringObjectTest, LargestCheckedLengthFailsInObjectCreation) {
  // UTF-8 gives a body of kMax - 17 + 17 = kMax bytes. For UTF-16, kMax - 18 is odd and kMax - 17
  // overflows, so kMax - 19 is the largest. Both bodies fit in 64 bits but leave no room for the
  // 32-byte object header.
  const struct {
    Create create;
    uint64_t length;
    uint16_t number;
  } cases[] = {{&CreateStringUtf8, kMax - 17, 14}, {&CreateStringUtf16, kMax - 19, 24}};
  for (const auto& c : cases) {
    ClearMessages();
    const StringSpan span{c.length, nullptr};
    StringObject* s = reinterpret_cast<StringObject*>(1);
    EXPECT_EQ(c.create(&span, &s, MakeAllocTag("TS11")), StatusOverflow);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(StringMessages(),
              std::vector<Message>{StatusMessage(Component::String, c.number, StatusOverflow)});
  }
}

TEST_F(StringObjectTest, FailedAllocationReturnsTheObjectStatusAndCountsTheFailure) {
  const struct {
    Create create;
    uint16_t number;
  } cases[] = {{&CreateStringUtf8, 14}, {&CreateStringUtf16, 24}};
  const AllocTag tag = MakeAllocTag("TS12");
  // Carried across both kinds because they share one tag, whose failure count goes on rising.
  uint32_t failures = 0;
  for (const auto& c : cases) {
    ClearMessages();
    const auto live = test::LiveStrings();
    // Armed after the live strings are counted and directly before the creation that has to meet
    // it.
    platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    const StringSpan span{4, "abcd"};
    StringObject* s = reinterpret_cast<StringObject*>(1);
    EXPECT_EQ(c.create(&span, &s, tag), StatusOutOfMemory);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(test::LiveStrings(), live);
    EXPECT_EQ(StringMessages(),
              std::vector<Message>{StatusMessage(Component::String, c.number, StatusOutOfMemory)});
    EXPECT_EQ(test::TagSnapshot(tag).failures, ++failures);
  }
  EXPECT_EQ(test::TagSnapshot(tag).allocations, 0u);
}

}  // namespace
}  // namespace ry
