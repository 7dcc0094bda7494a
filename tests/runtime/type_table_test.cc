/*
 * Checks how types are registered in the global table, how their descriptors are taken over, and
 * how an object's type, size and prefix are found again from its header. The runtime is brought up
 * before a test touches the table. A registered type stays in its slot after the caller's
 * reference is released, so tests that share a process compare counters before and after a call
 * rather than assume a fresh table. Refusals are followed through the status, the out pointer, the
 * counters and the trace messages. Work that fills the table or damages an object header runs in a
 * child process.
 */
#include "runtime/type_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/trace_capture.h"
#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/runtime/runtime_test_support.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

// The length is in bytes, so the 8 units of "Sprocket" give 16. The span borrows the characters:
// the string has to outlive it.
StringSpan Span(const std::u16string& s) {
  return {2 * s.size(), s.data()};
}

int32_t TypeCount() {
  return g_type_table.count;
}

class TypeTableTest : public testing::Test {
 protected:
  void SetUp() override { test::BootstrapRuntime(); }
};

TEST_F(TypeTableTest, TheBuiltInTypesFillTheFirstSlotsAndTypeIsItsOwnType) {
  const struct {
    TypeObject* type;
    const char16_t* name;
    uint8_t index;
  } builtins[] = {{g_type_type, u"Type", 0},
                  {g_alloc_type, u"Alloc", 1},
                  {g_string_utf8_type, u"StringUTF8", 2},
                  {g_string_utf16_type, u"StringUTF16", 3}};
  for (const auto& b : builtins) {
    // The copy narrows each UTF-16 unit to one char, which is lossless here because the built-in
    // names are ASCII.
    SCOPED_TRACE(std::string(b.name, b.name + std::char_traits<char16_t>::length(b.name)));
    ASSERT_NE(b.type, nullptr);
    EXPECT_EQ(b.type->index, b.index);
    EXPECT_EQ(g_type_table.slots[b.index], b.type);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(b.type->name.chars)), b.name);
    EXPECT_EQ(GetObjectType(b.type), g_type_type);
    // One reference for the table slot, one for the global.
    EXPECT_EQ(HeaderOfBody(b.type)->strong, 2);
  }
  // A lower bound, because types registered by earlier tests in the same process keep their slots.
  EXPECT_GE(TypeCount(), 4);
}

TEST_F(TypeTableTest, BodyHoldsTheNameAsASpanFollowedByATerminator) {
  const std::u16string name = u"Sprocket";
  StringSpan span = Span(name);
  TypeObject* type = nullptr;
  // Taken before the registration, since the count already includes the built-in types and
  // whatever other tests left behind.
  int64_t live_types = g_type_type->live_instances;
  ASSERT_EQ(CreateType(&span, nullptr, &type), StatusSuccess);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->name.length, 16u);
  const char* body = reinterpret_cast<const char*>(type);
  EXPECT_EQ(type->name.chars, body + kTypeNameOffset);
  EXPECT_EQ(std::memcmp(body + kTypeNameOffset, name.data(), 16), 0);
  EXPECT_EQ(std::memcmp(body + kTypeNameOffset + 16, "\0\0", 2), 0);
  // The fixed part past the name span is zero for a type without a descriptor.
  const char zeros[64] = {};
  EXPECT_EQ(std::memcmp(body + 40, zeros, 40), 0);
  EXPECT_EQ(type->live_instances, 0);
  EXPECT_EQ(g_type_table.slots[type->index], type);
  EXPECT_EQ(GetObjectType(type), g_type_type);
  // The body is the 80-byte fixed part, the 16 bytes of the name and a 2-byte terminator, which
  // makes 98. The object header adds 32, so the whole allocation is 130 bytes.
  EXPECT_EQ(GetObjectAllocationSize(g_type_type, 16 + 82), 16u + 82 + 32);
  // Type objects count among the instances of "Type".
  EXPECT_EQ(g_type_type->live_instances, live_types + 1);
  EXPECT_EQ(ReleaseObject(type), 1);  // the caller's reference; the slot keeps the type
}

TEST_F(TypeTableTest, EmptyAndRepeatedNamesAreRegisteredAtDifferentIndexes) {
  // A null pointer is valid with length 0. The stored name still points at a terminator, as
  // checked below.
  StringSpan empty{0, nullptr};
  TypeObject* a = nullptr;
  TypeObject* b = nullptr;
  ASSERT_EQ(CreateType(&empty, nullptr, &a), StatusSuccess);
  ASSERT_EQ(CreateType(&empty, nullptr, &b), StatusSuccess);
  // Names are not keys: a second registration under the same name takes a new slot instead of
  // returning the first type.
  EXPECT_NE(a->index, b->index);
  EXPECT_EQ(a->name.length, 0u);
  EXPECT_EQ(*static_cast<const char16_t*>(a->name.chars), u'\0');
  // The allocator block of an empty-named Type object is exactly the header plus 82 bytes.
  const uint64_t* block_size =
      reinterpret_cast<const uint64_t*>(reinterpret_cast<const char*>(HeaderOfBody(a)) - 16);
  // The allocator keeps the size 16 bytes before the object header. The expected 114 bytes are the
  // 32-byte header, the 80-byte fixed part and the terminator, with no rounding up.
  EXPECT_EQ(*block_size, 32u + 82);
  ReleaseObject(a);
  ReleaseObject(b);
}

// Construct and Destroy serve as recognisable addresses. No object of a type that carries them is
// created here, so neither has to do anything.
int64_t Construct(void*, uint64_t) {
  return 0;
}
void Destroy(void*) {}

TEST_F(TypeTableTest, DescriptorsAreTakenByWholeFieldsUpToTheirSizeAndPrefixesRoundedTo16) {
  struct Case {
    uint32_t size;
    uint32_t prefix;
    bool has_construct, has_destroy;
    uint32_t stored_prefix;
  };
  // A field counts when the given size covers it to its end: construct from 16 bytes, destroy from
  // 24, the prefix from 28. Size 27 therefore keeps both functions but stores prefix 0, while size
  // 28 with prefix 5 stores 16. 0xFFFFFFF0 is the largest prefix that is already a multiple of 16
  // and is stored unchanged.
  const Case cases[] = {
      {32, 96, true, true, 96},  {16, 96, true, false, 0},
      {48, 1, true, true, 16},   {32, 16, true, true, 16},
      {32, 17, true, true, 32},  {32, 0, true, true, 0},
      {24, 96, true, true, 0},   {28, 5, true, true, 16},
      {0, 96, false, false, 0},  {8, 96, false, false, 0},
      {12, 96, false, false, 0}, {20, 96, true, false, 0},
      {27, 96, true, true, 0},   {32, 0xFFFFFFF0u, true, true, 0xFFFFFFF0u},
  };
  const std::u16string name = u"Described";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " prefix " << c.prefix);
    // Filled up to 64 bytes, so a size above 32 would read the poison past the descriptor.
    struct {
      TypeDescriptor d;
      unsigned char poison[32];
    } given;
    std::memset(&given, 0xEE, sizeof given);
    given.d = {c.size, 0, Construct, Destroy, c.prefix, 0};
    StringSpan span = Span(name);
    TypeObject* type = nullptr;
    ASSERT_EQ(CreateType(&span, &given.d, &type), StatusSuccess);
    // The size is stored as the caller gave it, even when it is 48 and thus larger than the
    // descriptor, or 12 and thus ends inside a field.
    EXPECT_EQ(type->descriptor.size, c.size);
    EXPECT_EQ(type->descriptor.construct != nullptr, c.has_construct);
    EXPECT_EQ(type->descriptor.destroy != nullptr, c.has_destroy);
    if (c.has_construct) {
      EXPECT_EQ(type->descriptor.construct, &Construct);
    }
    EXPECT_EQ(type->descriptor.prefix_size, c.stored_prefix);
    // Still zero for size 48, so none of the 0xEE filler behind the descriptor has ended up in
    // this field.
    EXPECT_EQ(type->reserved1[0], 0);
    ReleaseObject(type);
  }
}

TEST_F(TypeTableTest, AllocationSizeAndPrefixFollowTheType) {
  TypeDescriptor d = {32, 0, nullptr, nullptr, 96, 0};
  const std::u16string name = u"Prefixed";
  StringSpan span = Span(name);
  TypeObject* type = nullptr;
  ASSERT_EQ(CreateType(&span, &d, &type), StatusSuccess);
  // 10 bytes of body, 96 of prefix and 32 of header make 138.
  EXPECT_EQ(GetObjectAllocationSize(type, 10), 138u);
  void* body = nullptr;
  ASSERT_EQ(CreateObject(type, 10, MakeAllocTag("TT01"), &body, 0), StatusSuccess);
  // The prefix lies in front of the header, so its start is 96 + 32 = 128 bytes before the body.
  EXPECT_EQ(GetObjectPrefix(body), static_cast<char*>(body) - 128);
  EXPECT_EQ(GetObjectType(body), type);
  // Read before the second object is created, because that one is charged to the same tag.
  EXPECT_EQ(test::TagSnapshot(MakeAllocTag("TT01")).bytes_in_use, 138);
  // A type without a prefix gives none.
  void* plain = nullptr;
  ASSERT_EQ(CreateObject(g_alloc_type, 4, MakeAllocTag("TT01"), &plain, 0), StatusSuccess);
  EXPECT_EQ(GetObjectPrefix(plain), nullptr);
  ReleaseObject(plain);
  ReleaseObject(body);
  EXPECT_EQ(test::TagSnapshot(MakeAllocTag("TT01")).bytes_in_use, 0);
  ReleaseObject(type);
}

class TypeTraceTest : public TypeTableTest {
 protected:
  void SetUp() override {
    TypeTableTest::SetUp();
    RegisterTraceProvider();
  }
  void TearDown() override { UnregisterTraceProvider(); }
  std::vector<uint16_t> ObjectNumbers() const {
    std::vector<uint16_t> out;
    for (auto& m : capture_.Messages())
      if (m.guid == trace::InfoOf(trace::Component::Object).guid) out.push_back(m.number);
    return out;
  }
  // Being a member, the capture exists before SetUp registers the provider and is destroyed after
  // TearDown has unregistered it.
  platform::TraceCapture capture_{kHostControlGuid, 5, 1};
};

TEST_F(TypeTraceTest, RefusedRegistrationsLeaveNothingBehind) {
  struct Case {
    const char* what;
    uint64_t name_length;
    uint32_t prefix;
    uint16_t number;
  };
  // Each length is the smallest that trips its own check. UINT64_MAX - 79 plus 80 wraps to 0.
  // UINT64_MAX - 81 plus 80 still fits, but plus 82 wraps to 0. The prefix 0xFFFFFFF1 would round
  // up to 2^32, which does not fit in 32 bits.
  const Case cases[] = {
      {"name + 80 overflows", UINT64_MAX - 79, 0, trace::ObjectTypeNameOverflow::kNumber},
      {"name + 82 overflows", UINT64_MAX - 81, 0, trace::ObjectTypeBodyOverflow::kNumber},
      {"prefix cannot be rounded", 4, 0xFFFFFFF1u, trace::ObjectTypePrefixTooLarge::kNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.Clear();
    int32_t count = TypeCount();
    int64_t live_types = g_type_type->live_instances;
    // In the first two cases the stated length goes far beyond the literal, so the refusal has to
    // come before the characters are copied.
    StringSpan name{c.name_length, u"Oops"};
    TypeDescriptor d = {32, 0, nullptr, nullptr, c.prefix, 0};
    TypeObject* out = reinterpret_cast<TypeObject*>(&d);  // stale on purpose
    EXPECT_EQ(CreateType(&name, &d, &out), StatusOverflow);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TypeCount(), count);
    EXPECT_EQ(g_type_type->live_instances, live_types);
    // The comparison is with the whole list: a refusal sends one message of the Object component
    // and no second one from a later step.
    EXPECT_EQ(ObjectNumbers(), std::vector<uint16_t>{c.number});
  }
}

using TypeTableDeathTest = test::RuntimeDeathTest;

TEST_F(TypeTableDeathTest, The256thTypeIsRegisteredAndThe257thRefused) {
  // In a child process, since it fills the table for good.
  EXPECT_EXIT(
      {
        test::BootstrapRuntime();
        RegisterTraceProvider();
        platform::TraceCapture capture(kHostControlGuid, 5, 1);
        std::string problem;
        const std::u16string name = u"Filler";
        StringSpan span = Span(name);
        TypeObject* last = nullptr;
        while (g_type_table.count < 256) {
          // Problems are gathered as text because a failed expectation in the child would not
          // reach the parent, which sees the exit status.
          if (IsFailure(CreateType(&span, nullptr, &last))) problem += "a registration failed; ";
        }
        if (last == nullptr || last->index != 255 || g_type_table.slots[255] != last)
          problem += "the 256th type is not in slot 255; ";
        const AllocTag tag = kTypeObjectTag;
        TagStatsEntry before = test::TagSnapshot(tag);
        int64_t live_types = g_type_type->live_instances;
        for (int attempt = 0; attempt < 2; ++attempt) {
          // Starting from a non-null pointer shows that the refusal itself clears it. The second
          // attempt would expose a count that moved during the first. The statistics below compare
          // allocations minus releases, so a Type object that is allocated and then given back is
          // accepted.
          TypeObject* out = last;
          if (CreateType(&span, nullptr, &out) != StatusOutOfRange) problem += "not refused; ";
          if (out != nullptr) problem += "out not null; ";
          if (g_type_table.count != 256) problem += "the count moved past 256; ";
        }
        TagStatsEntry after = test::TagSnapshot(tag);
        if (after.bytes_in_use != before.bytes_in_use ||
            after.allocations - after.releases != before.allocations - before.releases)
          problem += "a refused Type object is still allocated; ";
        if (g_type_type->live_instances != live_types) problem += "live count changed; ";
        int full = 0;
        for (auto& m : capture.Messages())
          full += m.guid == trace::InfoOf(trace::Component::Object).guid &&
                  m.number == trace::ObjectTypeTableFull::kNumber;
        if (full != 2) problem += "ObjectTypeTableFull not sent once per refusal; ";
        test::ExitWith(problem);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(TypeTableDeathTest, TypeIndexesBeyondTheCountEndTheProcess) {
  struct Case {
    const char* what;
    void (*act)(void*);
  };
  // All three operations look at the type index in the header, so each has to stop on a bad one by
  // itself. The index used is the current count, the first one without a type. The count must be
  // below 256 here, or the cast to uint8_t would wrap to 0, which is the index of "Type".
  const Case cases[] = {
      {"GetObjectPrefix", [](void* body) { GetObjectPrefix(body); }},
      {"GetObjectType", [](void* body) { GetObjectType(body); }},
      {"ReleaseObject", [](void* body) { ReleaseObject(body); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          test::BootstrapRuntime();
          void* body = nullptr;
          EXPECT_EQ(CreateObject(g_alloc_type, 8, MakeAllocTag("TD08"), &body, 0), 0);
          HeaderOfBody(body)->type_index = static_cast<uint8_t>(g_type_table.count);
          c.act(body);
        },
        test::EndedByFastFail,
        test::FastFailPattern(platform::FAST_FAIL_RANGE_CHECK_FAILURE));
  }
}

}  // namespace
}  // namespace ry
