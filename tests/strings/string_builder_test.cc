#include "strings/string_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "runtime/objects.h"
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

// The value is odd, so the UTF-16 cases use kMax - 1 where a length has to get past the
// even-length check and fail on overflow instead.
constexpr uint64_t kMax = ~uint64_t{0};
// The smallest capacity whose double wraps to 0 in 64 bits, and the smallest UTF-16 count whose
// byte length does.
constexpr uint64_t kTwoTo63 = uint64_t{1} << 63;

class StringBuilderTest : public test::StringsTest {
 protected:
  // Messages of other components are filtered out, so the expected lists hold just what the string
  // code reports, in order.
  std::vector<Message> StringMessages() const { return Messages({Component::String}); }
  static void ArmAllocationFailure() {
    // Arm this directly before the operation under test, because a builder started in between
    // would meet the failure instead. The fixture's TearDown disarms whatever is left.
    platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  }
};

// The two kinds side by side, so that each behaviour is checked for both.
struct Kind {
  const char* name;
  Status (*init)(StringBuilder*, uint64_t, AllocTag);
  Status (*grow)(StringBuilder*, uint64_t);
  Status (*append)(StringBuilder*, const StringSpan*);
  Status (*repeat)(StringBuilder*, uint32_t, uint64_t);
  // Serves twice: it turns a count of units into bytes, and it is the size of the terminator that
  // lies behind the capacity.
  uint64_t unit;  // bytes per code unit
  // String component numbers of a growth that cannot double and of a repeat whose growth failed.
  uint16_t grow_overflow, repeat_grow_failed;
};
const Kind kUtf8{"UTF-8",
                 &InitStringBuilderUtf8,
                 &GrowStringBuilderUtf8,
                 &AppendStringUtf8,
                 &AppendRepeatedUtf8,
                 1,
                 34,
                 39};
const Kind kUtf16{"UTF-16",
                  &InitStringBuilderUtf16,
                  &GrowStringBuilderUtf16,
                  &AppendStringUtf16,
                  &AppendRepeatedUtf16,
                  2,
                  41,
                  47};
const Kind* const kKinds[] = {&kUtf8, &kUtf16};

// The builder's text and the bytes behind it: the terminator and the spare room must be zero.
void ExpectWellFormed(const StringBuilder& b, const std::string& text, uint64_t unit) {
  // A fatal assertion returns from this helper alone, not from the test that called it. A caller
  // that goes on using the builder in a loop has to look at HasFatalFailure itself.
  ASSERT_NE(b.buffer, nullptr);
  EXPECT_TRUE(test::PointsIntoItself(b.buffer));
  ASSERT_EQ(b.buffer->text.length, text.size());
  // Capacity leaves out the terminator, so a text may fill it exactly.
  ASSERT_LE(text.size(), b.capacity);
  EXPECT_EQ(test::Bytes(b.buffer), text);
  const auto* chars = static_cast<const uint8_t*>(b.buffer->text.chars);
  // The bound takes in the terminator room behind the capacity. With 4 bytes of UTF-16 text in a
  // capacity of 10, bytes 4 to 11 must be zero.
  for (uint64_t i = text.size(); i < b.capacity + unit; ++i)
    ASSERT_EQ(chars[i], 0) << "byte " << i << " behind the text";
}

// A snapshot of everything a failed operation must leave as it was.
struct Snapshot {
  uint64_t capacity;
  // Compared as an address, so a failed append that moved the same text into another buffer would
  // still show up.
  StringObject* buffer;
  uint64_t length;
  // A copy of the bytes, which stays valid for comparison even if the buffer is changed or
  // released.
  std::string text;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(const StringBuilder& b) {
  // Reads through the buffer, so the builder must have been started successfully.
  return {b.capacity, b.buffer, b.buffer->text.length, test::Bytes(b.buffer)};
}

TEST_F(StringBuilderTest, StartsEmptyWithAtLeastTenBytes) {
  // Requests below 10 bytes are raised to 10 for both kinds, and larger ones are kept as they are.
  // The 10 is in bytes, which gives a UTF-16 builder room for five code units.
  const struct { uint64_t requested, capacity; } cases[] = {{0, 10}, {1, 10}, {10, 10}, {64, 64}};
  for (const Kind* kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind->name) + " " + std::to_string(c.requested));
      StringBuilder b;
      // Fills the record with a known pattern, so that a field the start leaves alone can be told
      // from one it sets.
      std::memset(&b, 0xA5, sizeof b);
      ASSERT_EQ(kind->init(&b, c.requested, MakeAllocTag("TB00")), StatusSuccess);
      EXPECT_EQ(b.capacity, c.capacity);
      EXPECT_EQ(b.tag, MakeAllocTag("TB00"));
      // The reserved fields belong to the caller.
      EXPECT_EQ(b.reserved0, 0xA5A5A5A5A5A5A5A5u);
      EXPECT_EQ(b.reserved1, 0xA5A5A5A5u);
      ExpectWellFormed(b, "", kind->unit);
      // The UTF-8 release serves both kinds here, since the two release names are one function. It
      // returns 0 because the builder held the last reference to its buffer.
      EXPECT_EQ(ReleaseStringBuilderUtf8(&b), 0);
      EXPECT_EQ(b.capacity, 0u);
    }
  }
}

// A failed start leaves capacity 0 and no buffer (the tag as it was), which a release accepts.
TEST_F(StringBuilderTest, FailedStartLeavesAnEmptyRecordThatReleasesAsANoOp) {
  // One failing start: what to ask for, whether the heap refuses, and the messages expected from
  // the inside out, string creation first and the builder second.
  struct Case {
    const Kind* kind;
    uint64_t capacity;
    bool fail_allocation;
    Status status;
    std::vector<Message> messages;
  };
  // The first two requests fail on their size alone: 11 is above the minimum of 10, so it reaches
  // string creation unchanged and is refused as odd, and kMax overflows once the string header is
  // added. The two requests of 0 become a valid 10 bytes, so it takes an armed heap failure to
  // stop them.
  const Case cases[] = {
      {&kUtf16,
       11,
       false,
       StatusInvalidArgument,
       {BareMessageOf<trace::StringCreateUtf16OddLength>(),
        StatusMessageOf<trace::StringBuilderInitUtf16Failed>(StatusInvalidArgument)}},
      {&kUtf8,
       kMax,
       false,
       StatusOverflow,
       {StatusMessageOf<trace::StringCreateUtf8HeaderOverflow>(StatusOverflow),
        StatusMessageOf<trace::StringBuilderInitUtf8Failed>(StatusOverflow)}},
      {&kUtf8,
       0,
       true,
       StatusOutOfMemory,
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderInitUtf8Failed>(StatusOutOfMemory)}},
      {&kUtf16,
       0,
       true,
       StatusOutOfMemory,
       {StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderInitUtf16Failed>(StatusOutOfMemory)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind->name) + " " + std::to_string(c.capacity));
    ClearMessages();
    // Taken before the start, so the comparison at the end shows that no half-made string is left
    // alive.
    const auto live = test::LiveStrings();
    StringBuilder b;
    // Values no successful or failed start would produce. They prove that the failure path itself
    // clears capacity and buffer and does not touch the tag.
    b.capacity = 77;
    b.buffer = reinterpret_cast<StringObject*>(1);
    b.tag = MakeAllocTag("KEEP");
    if (c.fail_allocation) ArmAllocationFailure();
    EXPECT_EQ(c.kind->init(&b, c.capacity, MakeAllocTag("TB01")), c.status);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_EQ(b.tag, MakeAllocTag("KEEP"));
    EXPECT_EQ(StringMessages(), c.messages);
    // With a null buffer there is nothing to release, and the result is 0.
    EXPECT_EQ(ReleaseStringBuilderUtf16(&b), 0);
    EXPECT_EQ(test::LiveStrings(), live);
  }
}

// A release clears the builder's buffer and capacity, so releasing it again does nothing: the
// buffer it gave up belongs to whoever retained it, and is not released a second time.
TEST_F(StringBuilderTest, ASecondReleaseDoesNothing) {
  for (const Kind* kind : kKinds) {
    for (auto release : {ReleaseStringBuilderUtf8, ReleaseStringBuilderUtf16}) {
      SCOPED_TRACE(kind->name);
      const auto live = test::LiveStrings();
      StringBuilder b;
      ASSERT_EQ(kind->init(&b, 0, MakeAllocTag("TB0R")), StatusSuccess);
      const std::string text(4 * kind->unit, 't');
      const StringSpan span{text.size(), text.data()};
      ASSERT_EQ(kind->append(&b, &span), StatusSuccess);
      StringObject* kept = b.buffer;
      RetainObject(kept);
      EXPECT_EQ(release(&b), 1);  // the kept reference is left
      EXPECT_EQ(b.buffer, nullptr);
      EXPECT_EQ(b.capacity, 0u);
      EXPECT_EQ(release(&b), 0);
      EXPECT_EQ(b.buffer, nullptr);
      EXPECT_EQ(test::Bytes(kept), text);
      EXPECT_EQ(ReleaseObject(kept), 0);
      EXPECT_EQ(test::LiveStrings(), live);
    }
  }
}

TEST_F(StringBuilderTest, GrowsToTwiceTheCapacityOrStraightToWhatIsNeeded) {
  struct Case {
    uint64_t initial, held, appended, capacity;
  };
  // The needed size is held + appended. If it exceeds the capacity, the new capacity is the larger
  // of that size and twice the old one. Holding 6 of 10 and adding 16 needs 22, more than 20, so
  // 22 is taken. A full 20 plus 2 also needs 22, but doubling gives 40. The sizes are even so that
  // UTF-16 accepts them.
  const Case cases[] = {
      {10, 0, 10, 10},    // fits exactly: no growth
      {10, 0, 12, 20},    // a little more than the room: doubled
      {10, 0, 100, 100},  // more than double: straight to what is needed
      {10, 6, 16, 22},   {20, 20, 2, 40},
  };
  for (const Kind* kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind->name) + " +" + std::to_string(c.appended));
      StringBuilder b;
      ASSERT_EQ(kind->init(&b, c.initial, MakeAllocTag("TB02")), StatusSuccess);
      std::string expected(c.held, 'h');
      // The span borrows the characters of expected, so it has to be appended before expected
      // grows below and may move them.
      const StringSpan held{c.held, expected.data()};
      // For the rows that hold 0 bytes this is an append of an empty text, which must succeed and
      // leave the capacity as it is.
      ASSERT_EQ(kind->append(&b, &held), StatusSuccess);
      const std::string more(c.appended, 'm');
      const StringSpan text{more.size(), more.data()};
      ASSERT_EQ(kind->append(&b, &text), StatusSuccess);
      expected += more;
      EXPECT_EQ(b.capacity, c.capacity);
      ExpectWellFormed(b, expected, kind->unit);
      ReleaseStringBuilderUtf8(&b);
    }
  }
  // 11 bytes into an empty UTF-8 builder of capacity 10.
  StringBuilder b;
  ASSERT_EQ(InitStringBuilderUtf8(&b, 0, MakeAllocTag("TB02")), StatusSuccess);
  // An odd length that UTF-16 would refuse, which is why it stands apart from the shared table.
  const StringSpan eleven{11, "eleven byte"};
  ASSERT_EQ(AppendStringUtf8(&b, &eleven), StatusSuccess);
  EXPECT_EQ(b.capacity, 20u);
  ExpectWellFormed(b, "eleven byte", 1);
  ReleaseStringBuilderUtf8(&b);
}

// Every buffer, the first and each larger one, is created under the builder's tag.
TEST_F(StringBuilderTest, EveryBufferCarriesTheBuilderTag) {
  const AllocTag tag = MakeAllocTag("TB03");
  StringBuilder b;
  ASSERT_EQ(InitStringBuilderUtf16(&b, 0, tag), StatusSuccess);
  // Six units are 12 bytes, more than the initial 10, so the capacity doubles to 20. The next 30
  // units bring the need to 72 bytes, beyond 40, so a third buffer follows. Each growth releases
  // the buffer it replaces, which makes three allocations and two releases before the final one.
  ASSERT_EQ(AppendRepeatedUtf16(&b, u'x', 6), StatusSuccess);
  ASSERT_EQ(AppendRepeatedUtf16(&b, u'y', 30), StatusSuccess);
  EXPECT_EQ(test::TagSnapshot(tag).allocations, 3u);
  EXPECT_EQ(test::TagSnapshot(tag).releases, 2u);
  ReleaseStringBuilderUtf16(&b);
  EXPECT_EQ(test::TagSnapshot(tag).bytes_in_use, 0);
}

TEST_F(StringBuilderTest, RepeatedAppendsUseTheLowBitsOfTheValue) {
  const struct {
    const Kind* kind;
    uint32_t value;
    uint64_t count;
    std::string expected;
  } cases[] = {
      {&kUtf8, 0x141, 3, "AAA"},
      {&kUtf16, 0x1D83D, 2, std::string("\x3D\xD8\x3D\xD8", 4)},  // two units 0xD83D
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind->name);
    StringBuilder b;
    ASSERT_EQ(c.kind->init(&b, 0, MakeAllocTag("TB04")), StatusSuccess);
    ASSERT_EQ(c.kind->repeat(&b, c.value, c.count), StatusSuccess);
    ExpectWellFormed(b, c.expected, c.kind->unit);
    ReleaseStringBuilderUtf8(&b);
  }
}

// A failed append changes nothing: length, capacity, buffer and text stay. Each case runs on a
// builder of its kind that holds "ab".
TEST_F(StringBuilderTest, FailedAppendsLeaveTheBuilderUnchanged) {
  struct Case {
    const Kind* kind;
    const char* what;
    Status (*op)(StringBuilder*);
    Status status;
    std::vector<Message> messages;
  };
  const Case cases[] = {
      {&kUtf16,
       "count 0",
       [](StringBuilder* b) { return AppendRepeatedUtf16(b, u'z', 0); },
       StatusSuccess,
       {}},
      {&kUtf16,
       "count 2^63",
       [](StringBuilder* b) { return AppendRepeatedUtf16(b, u'z', kTwoTo63); },
       StatusOverflow,
       {StatusMessageOf<trace::StringAppendRepeatedUtf16CountOverflow>(StatusOverflow)}},
      {&kUtf16,
       "twice the count overflows the length",
       [](StringBuilder* b) { return AppendRepeatedUtf16(b, u'z', kTwoTo63 - 1); },
       StatusOverflow,
       {StatusMessageOf<trace::StringAppendRepeatedUtf16Overflow>(StatusOverflow)}},
      {&kUtf8,
       "count overflows the length",
       [](StringBuilder* b) { return AppendRepeatedUtf8(b, 'z', kMax - 1); },
       StatusOverflow,
       {StatusMessageOf<trace::StringAppendRepeatedUtf8Overflow>(StatusOverflow)}},
      {&kUtf16,
       "text length overflows",
       [](StringBuilder* b) {
         const StringSpan huge{kMax - 1, u"x"};
         return AppendStringUtf16(b, &huge);
       },
       StatusOverflow,
       {StatusMessageOf<trace::StringAppendUtf16Overflow>(StatusOverflow)}},
      {&kUtf8,
       "text length overflows",
       [](StringBuilder* b) {
         const StringSpan huge{kMax - 1, "x"};
         return AppendStringUtf8(b, &huge);
       },
       StatusOverflow,
       {StatusMessageOf<trace::StringAppendUtf8Overflow>(StatusOverflow)}},
      {&kUtf16,
       "odd text length",
       [](StringBuilder* b) {
         const StringSpan odd{3, u"xy"};
         return AppendStringUtf16(b, &odd);
       },
       StatusInvalidArgument,
       {StatusMessageOf<trace::StringAppendUtf16OddLength>(StatusInvalidArgument)}},
      {&kUtf16,
       "growth refused by the heap",
       [](StringBuilder* b) {
         ArmAllocationFailure();
         return AppendRepeatedUtf16(b, u'z', 40);
       },
       StatusOutOfMemory,
       {StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderGrowUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringAppendRepeatedUtf16GrowFailed>(StatusOutOfMemory)}},
      {&kUtf8,
       "growth refused by the heap",
       [](StringBuilder* b) {
         ArmAllocationFailure();
         return AppendRepeatedUtf8(b, 'z', 40);
       },
       StatusOutOfMemory,
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderGrowUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringAppendRepeatedUtf8GrowFailed>(StatusOutOfMemory)}},
      {&kUtf16,
       "growth refused by the heap, text",
       [](StringBuilder* b) {
         ArmAllocationFailure();
         const StringSpan text{24, u"0123456789ab"};
         return AppendStringUtf16(b, &text);
       },
       StatusOutOfMemory,
       {StatusMessageOf<trace::StringCreateUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderGrowUtf16Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringAppendUtf16GrowFailed>(StatusOutOfMemory)}},
      {&kUtf8,
       "growth refused by the heap, text",
       [](StringBuilder* b) {
         ArmAllocationFailure();
         const StringSpan text{12, "0123456789ab"};
         return AppendStringUtf8(b, &text);
       },
       StatusOutOfMemory,
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderGrowUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringAppendUtf8GrowFailed>(StatusOutOfMemory)}},
      {&kUtf8,
       "growth to a size no string can have",
       [](StringBuilder* b) { return AppendRepeatedUtf8(b, 'z', kMax - 10); },
       StatusOverflow,
       {StatusMessageOf<trace::StringCreateUtf8HeaderOverflow>(StatusOverflow),
        StatusMessageOf<trace::StringBuilderGrowUtf8Failed>(StatusOverflow),
        StatusMessageOf<trace::StringAppendRepeatedUtf8GrowFailed>(StatusOverflow)}},
  };
  for (const Kind* kind : kKinds) {
    StringBuilder b;
    ASSERT_EQ(kind->init(&b, 0, MakeAllocTag("TB05")), StatusSuccess);
    const std::string ab = kind->unit == 1 ? std::string("ab") : std::string("a\0b\0", 4);
    const StringSpan two{ab.size(), ab.data()};
    ASSERT_EQ(kind->append(&b, &two), StatusSuccess);
    const Snapshot before = Take(b);
    for (const Case& c : cases) {
      if (c.kind != kind) continue;
      SCOPED_TRACE(std::string(kind->name) + " " + c.what);
      ClearMessages();
      const auto live = test::LiveStrings();
      EXPECT_EQ(c.op(&b), c.status);
      EXPECT_EQ(Take(b), before);
      EXPECT_EQ(test::LiveStrings(), live);
      EXPECT_EQ(StringMessages(), c.messages);
      ExpectWellFormed(b, before.text, kind->unit);
    }
    ReleaseStringBuilderUtf8(&b);
  }
}

// A capacity of 2^63 or more cannot be doubled: growth fails before allocating. The capacity
// field is raised by hand (nothing is written past the real buffer on this path).
TEST_F(StringBuilderTest, CapacityThatCannotBeDoubledFailsToGrow) {
  for (const Kind* kind : kKinds) {
    SCOPED_TRACE(kind->name);
    StringBuilder b;
    ASSERT_EQ(kind->init(&b, 0, MakeAllocTag("TB07")), StatusSuccess);
    const uint64_t real = b.capacity;
    b.capacity = kTwoTo63;
    ClearMessages();
    // More than the pretended capacity, and even, so the request gets as far as the doubling.
    EXPECT_EQ(kind->grow(&b, kTwoTo63 + 2), StatusOverflow);
    // The count is chosen so that its bytes exceed 2^63 for either kind: 2^63 + 1 for UTF-8, and
    // (2^62 + 1) * 2 = 2^63 + 2 for UTF-16. With less, the text would seem to fit and be written
    // past the real buffer.
    EXPECT_EQ(kind->repeat(&b, 'q', kTwoTo63 / kind->unit + 1), StatusOverflow);
    EXPECT_EQ(b.capacity, kTwoTo63);
    EXPECT_EQ(b.buffer->text.length, 0u);
    // The first message comes from the direct growth, the other two from the repeat: its inner
    // growth fails, then the repeat reports that.
    const std::vector<Message> expected = {
        StatusMessage(Component::String, kind->grow_overflow, StatusOverflow),
        StatusMessage(Component::String, kind->grow_overflow, StatusOverflow),
        StatusMessage(Component::String, kind->repeat_grow_failed, StatusOverflow)};
    EXPECT_EQ(StringMessages(), expected);
    // The record describes its real buffer again before it is released.
    b.capacity = real;
    ReleaseStringBuilderUtf8(&b);
  }
}

// Whoever retained a buffer before a growth keeps the text as it was; the builder goes on in
// its new buffer.
TEST_F(StringBuilderTest, RetainedBufferKeepsItsTextAcrossGrowth) {
  StringBuilder b;
  ASSERT_EQ(InitStringBuilderUtf8(&b, 0, MakeAllocTag("TB08")), StatusSuccess);
  const StringSpan first{5, "first"};
  ASSERT_EQ(AppendStringUtf8(&b, &first), StatusSuccess);
  StringObject* kept = b.buffer;
  // One reference is the builder's, the other is the test's.
  EXPECT_EQ(RetainObject(kept), 2);
  const StringSpan more{12, " and more..."};
  // 5 + 12 bytes exceed the capacity of 10, which forces a new buffer. The builder then gives up
  // its own reference on the old one.
  ASSERT_EQ(AppendStringUtf8(&b, &more), StatusSuccess);
  EXPECT_NE(b.buffer, kept);
  EXPECT_EQ(test::Bytes(kept), "first");
  ExpectWellFormed(b, "first and more...", 1);
  // Taking the text over: the builder's reference on the new buffer passes to the caller.
  StringObject* text = b.buffer;
  // The result 0 shows that the growth had already dropped the builder's reference, leaving the
  // test's as the last.
  EXPECT_EQ(ReleaseObject(kept), 0);
  EXPECT_EQ(ReleaseObject(text), 0);
}

TEST_F(StringBuilderTest, ReleaseReturnsWhatReleasingTheBufferReturned) {
  StringBuilder b;
  ASSERT_EQ(InitStringBuilderUtf16(&b, 0, MakeAllocTag("TB09")), StatusSuccess);
  StringObject* buffer = b.buffer;
  RetainObject(buffer);
  EXPECT_EQ(ReleaseStringBuilderUtf16(&b), 1);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(ReleaseObject(buffer), 0);
  // Each encoding has its own operation, as the operation table names them.
  EXPECT_NE(&ReleaseStringBuilderUtf16, &ReleaseStringBuilderUtf8);
}

// Random sequences of appends of both forms, checked against a plain string after each step:
// the text is the concatenation, terminated, with zeros up to the end of the capacity.
TEST_F(StringBuilderTest, RandomAppendsKeepTextTerminatedAndSpareBytesZero) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(0x5eed0b1d);
  for (const Kind* kind : kKinds) {
    SCOPED_TRACE(kind->name);
    for (int round = 0; round < 50; ++round) {
      StringBuilder b;
      // Multiplying by the unit keeps UTF-16 capacities even. Small results also cover the minimum
      // of 10 bytes.
      ASSERT_EQ(kind->init(&b, (rng() % 20) * kind->unit, MakeAllocTag("TB10")), StatusSuccess);
      std::string expected;
      const int steps = 1 + static_cast<int>(rng() % 30);
      for (int s = 0; s < steps; ++s) {
        // About a third of the steps may add up to 199 units, which tends to force growth. The
        // others add at most 11, which often fit in the spare room. Zero units can occur in either
        // form.
        const uint64_t units = rng() % 3 == 0 ? rng() % 200 : rng() % 12;
        if (rng() % 2 == 0) {
          std::string text(units * kind->unit, '\0');
          // Any byte value may occur, zero included, so the text's end must come from its length
          // and not from a terminator.
          for (char& c : text) c = static_cast<char>(rng() % 256);
          const StringSpan span{text.size(), text.data()};
          ASSERT_EQ(kind->append(&b, &span), StatusSuccess);
          expected += text;
        } else {
          // The full 32 bits are passed on purpose. The expected text keeps the low 8 or 16 of
          // them, as the builder must.
          const uint32_t value = rng();
          ASSERT_EQ(kind->repeat(&b, value, units), StatusSuccess);
          for (uint64_t u = 0; u < units; ++u) {
            if (kind->unit == 1) {
              expected.push_back(static_cast<char>(value));
            } else {
              const auto unit = static_cast<char16_t>(value);
              // Copies the unit in the machine's own byte order, which is how it lies in the
              // buffer.
              expected.append(reinterpret_cast<const char*>(&unit), 2);
            }
          }
        }
        ExpectWellFormed(b, expected, kind->unit);
        // Leaves the test at the first broken state, since later steps would build on it.
        if (HasFatalFailure()) return;
      }
      ReleaseStringBuilderUtf8(&b);
    }
  }
}

}  // namespace
}  // namespace ry
