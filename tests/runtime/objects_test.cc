/*
 * Checks the life of a runtime object from CreateObject to the release of its memory: the strong
 * and weak counts, the construct and destroy callbacks, the tracker lists, the type's instance
 * counts and the tag statistics. The fixture shares one "Widget" type between its tests, and its
 * callbacks report through globals that SetUp resets. A derived fixture also captures trace
 * messages, to check that a refused creation reports its cause once and leaves nothing behind. The
 * death cases damage a header, count or list link and expect one call to end a child process with
 * a given code.
 */
#include "runtime/objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/trace_capture.h"
#include "runtime/builtin_types.h"
#include "runtime/object_tracker.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "tests/runtime/runtime_test_support.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

// Bodies of the test type "Widget": what the callbacks saw.
struct Widget {
  // The last argument of CreateObject, stored by the construct callback to show that it arrives
  // unchanged.
  uint64_t constructed_with;
  // Counts destroy calls on this body. ConstructWidget does not set it, so the expected value of 1
  // relies on the body starting out zeroed.
  uint32_t destroyed;
};

int g_destroy_calls = 0;
void* g_last_destroyed = nullptr;
// What ConstructWidget returns. A test sets a failure status here before calling CreateObject to
// make construction fail.
Status g_construct_result = StatusSuccess;

int64_t ConstructWidget(void* body, uint64_t argument) {
  static_cast<Widget*>(body)->constructed_with = argument;
  return g_construct_result;
}

void DestroyWidget(void* body) {
  ++g_destroy_calls;
  g_last_destroyed = body;
  ++static_cast<Widget*>(body)->destroyed;
}

// The tests read the buckets while no other thread creates or releases objects.
std::vector<void*> BodiesInBucket(uint32_t index) RY_NO_THREAD_SAFETY_ANALYSIS {
  std::vector<void*> bodies;
  TrackerBucket& bucket = ObjectTracker[index];
  // The list is a ring closed by the bucket's head, which belongs to no object, so the walk starts
  // after the head and stops on reaching it again.
  for (TrackerLink* l = bucket.head.next; l != &bucket.head; l = l->next)
    bodies.push_back(BodyOfHeader(HeaderOfLink(l)));
  return bodies;
}

// Finds the bucket through the object's own header, so the memory must still be allocated. A
// destroyed object may be asked about only while a weak reference keeps it.
bool IsTracked(void* body) RY_NO_THREAD_SAFETY_ANALYSIS {
  ObjectHeader* header = HeaderOfBody(body);
  const TrackerBucket& bucket = ObjectTracker[TrackerBucketIndex(header)];
  for (const TrackerLink* l = bucket.head.next; l != &bucket.head; l = l->next)
    if (l == &header->link) return true;
  return false;
}

class ObjectsTest : public testing::Test {
 protected:
  static TypeObject* WidgetType() {
    // Created on first use and never released, so the instance counts carry over from test to test
    // and have to be compared with values read beforehand.
    static TypeObject* type = [] {
      test::BootstrapRuntime();
      TypeDescriptor d = {32, 0, ConstructWidget, DestroyWidget, 0, 0};
      const char16_t name[] = u"Widget";
      StringSpan span{12, name};
      TypeObject* t = nullptr;
      EXPECT_EQ(CreateType(&span, &d, &t), StatusSuccess);
      return t;
    }();
    return type;
  }
  void SetUp() override {
    type_ = WidgetType();
    g_destroy_calls = 0;
    g_last_destroyed = nullptr;
    g_construct_result = StatusSuccess;
  }
  // Also runs after a failed assertion, so a fault left armed cannot hit an allocation in the next
  // test.
  void TearDown() override { platform::fault::DisarmAll(); }

  Widget* NewWidget(uint64_t argument = 0) {
    void* body = nullptr;
    EXPECT_EQ(CreateObject(type_, sizeof(Widget), kTag, &body, argument), StatusSuccess);
    return static_cast<Widget*>(body);
  }

  static constexpr AllocTag kTag = MakeAllocTag("TO01");
  TypeObject* type_ = nullptr;
};

TEST_F(ObjectsTest, CreateThenReleaseDestroysOnceFreesAndRestoresTheLiveCount) {
  int64_t live = type_->live_instances;
  TagStatsEntry tag_before = test::TagSnapshot(kTag);
  Widget* w = NewWidget(0xC0FFEE);
  ASSERT_NE(w, nullptr);
  ObjectHeader* header = HeaderOfBody(w);
  EXPECT_EQ(header->strong, 1);
  // No weak reference has been taken yet: the strong references together own one weak count, which
  // is given up when the last of them goes.
  EXPECT_EQ(header->weak, 1);
  EXPECT_EQ(header->magic, kObjectMagic);
  EXPECT_EQ(header->type_index, type_->index);
  EXPECT_EQ(w->constructed_with, 0xC0FFEEu);
  EXPECT_TRUE(IsTracked(w));
  EXPECT_EQ(type_->live_instances, live + 1);
  EXPECT_GE(type_->peak_instances, live + 1);
  int64_t peak = type_->peak_instances;

  EXPECT_EQ(RetainObject(w), 2);
  EXPECT_EQ(ReleaseObject(w), 1);
  EXPECT_EQ(g_destroy_calls, 0);
  EXPECT_EQ(ReleaseObject(w), 0);
  EXPECT_EQ(g_destroy_calls, 1);
  EXPECT_EQ(g_last_destroyed, w);
  EXPECT_EQ(type_->live_instances, live);
  // The peak is a high-water mark, so it must not fall along with the live count.
  EXPECT_EQ(type_->peak_instances, peak);
  TagStatsEntry tag_after = test::TagSnapshot(kTag);
  EXPECT_EQ(tag_after.allocations, tag_before.allocations + 1);
  EXPECT_EQ(tag_after.releases, tag_before.releases + 1);
  EXPECT_EQ(tag_after.bytes_in_use, tag_before.bytes_in_use);
}

TEST_F(ObjectsTest, AWeakReferenceOutlivesDestructionAndUpgradesToNothing) {
  Widget* w = NewWidget();
  void* weak = nullptr;
  // Returns the new weak count: this reference plus the one owned by the strong side.
  EXPECT_EQ(RetainWeakReference(w, &weak), 2);
  EXPECT_EQ(weak, w);

  void* strong = nullptr;
  EXPECT_EQ(UpgradeWeakReference(weak, &strong), 2);
  EXPECT_EQ(strong, w);
  EXPECT_EQ(ReleaseObject(strong), 1);

  int64_t live = type_->live_instances;
  EXPECT_EQ(ReleaseObject(w), 0);
  EXPECT_EQ(g_destroy_calls, 1);
  // Destroyed, but the memory and the tracking stay for the weak reference.
  EXPECT_EQ(w->destroyed, 1u);
  EXPECT_TRUE(IsTracked(w));
  EXPECT_EQ(type_->live_instances, live);
  // Destruction gave up the strong side's share, so 2 has become 1 and only the reference in weak
  // keeps the memory.
  EXPECT_EQ(HeaderOfBody(w)->weak, 1);

  // Starts from a non-null pointer to show that a failed upgrade clears the output instead of
  // leaving it untouched.
  strong = w;
  EXPECT_EQ(UpgradeWeakReference(weak, &strong), 0);
  EXPECT_EQ(strong, nullptr);
  EXPECT_EQ(HeaderOfBody(w)->strong, 0);

  // The last weak reference frees the memory and ends the tracking, so w must not be read after
  // this, and only now does the live count fall.
  EXPECT_EQ(ReleaseWeakReference(weak), 0);
  EXPECT_EQ(g_destroy_calls, 1);
  EXPECT_EQ(type_->live_instances, live - 1);
}

TEST_F(ObjectsTest, ObjectsThatShareABucketCanBeFreedInAnyOrder) {
  // Enough objects that many buckets hold several; free them in a scrambled order and check
  // after each release that every remaining object is still linked and each list is whole.
  std::vector<Widget*> widgets;
  for (int i = 0; i < 1200; ++i) widgets.push_back(NewWidget(i));
  std::map<uint32_t, int> per_bucket;
  for (Widget* w : widgets) ++per_bucket[TrackerBucketIndex(HeaderOfBody(w))];
  // Without a bucket of at least three, no widget would be certain to have other widgets on both
  // sides, and unlinking from the middle might go untested.
  ASSERT_TRUE(std::any_of(per_bucket.begin(), per_bucket.end(),
                          [](auto& entry) { return entry.second >= 3; }));
  // Each bucket lists its objects in creation order (new ones go at the end).
  for (auto& [index, count] : per_bucket) {
    std::vector<void*> created, listed;
    for (Widget* w : widgets)
      if (TrackerBucketIndex(HeaderOfBody(w)) == index) created.push_back(w);
    // Other tracked objects can sit in the same bucket, so the list is reduced to the widgets made
    // here before the orders are compared.
    for (void* body : BodiesInBucket(index))
      if (std::find(created.begin(), created.end(), body) != created.end()) listed.push_back(body);
    ASSERT_EQ(listed, created) << "bucket " << index;
  }
  // A fixed scramble that is the same on each run: i = 1 swaps with 7919 % 1200 = 719, for
  // example. Swapping only moves pointers around, so no widget is lost or repeated.
  for (size_t i = 0; i < widgets.size(); ++i)
    std::swap(widgets[i], widgets[(i * 7919) % widgets.size()]);
  for (size_t i = 0; i < widgets.size(); ++i) {
    // Has to be read before the release, which frees the header it is computed from.
    uint32_t bucket_index = TrackerBucketIndex(HeaderOfBody(widgets[i]));
    ReleaseObject(widgets[i]);
    const TrackerBucket& bucket = ObjectTracker[bucket_index];
    for (const TrackerLink* l = &bucket.head;;) {
      ASSERT_EQ(l->next->prev, l);
      l = l->next;
      if (l == &bucket.head) break;
    }
    // The lookup of all remaining widgets runs at i = 0, 97, 194 and so on up to 1164, while the
    // ring walk above follows each release.
    if (i % 97 == 0) {
      for (size_t j = i + 1; j < widgets.size(); ++j) ASSERT_TRUE(IsTracked(widgets[j])) << j;
    }
  }
  EXPECT_EQ(g_destroy_calls, 1200);
}

TEST_F(ObjectsTest, ReleaseObjectArraySkipsNullsAndLeavesTheEntries) {
  Widget* a = NewWidget();
  Widget* b = NewWidget();
  // Gives b a second reference, so the same array call destroys a but only lowers b from 2 to 1.
  RetainObject(b);
  void* objects[] = {a, nullptr, b, nullptr};
  ReleaseObjectArray(objects, 4);
  EXPECT_EQ(g_destroy_calls, 1);
  EXPECT_EQ(g_last_destroyed, a);
  // Only the pointer value is compared: the entry stays in the array although the object behind it
  // is gone.
  EXPECT_EQ(objects[0], a);
  EXPECT_EQ(HeaderOfBody(b)->strong, 1);
  ReleaseObjectArray(objects + 2, 1);
  EXPECT_EQ(g_destroy_calls, 2);
  // A null array is acceptable when the count is 0.
  ReleaseObjectArray(nullptr, 0);
}

class ObjectTraceTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    // The capture is a member and so already exists at this point; the provider registers with it
    // in place. TearDown unregisters before the capture is destroyed.
    RegisterTraceProvider();
  }
  void TearDown() override {
    UnregisterTraceProvider();
    ObjectsTest::TearDown();
  }
  std::vector<platform::CapturedMessage> ObjectMessages() const {
    std::vector<platform::CapturedMessage> out;
    // Keeps only messages with the object component's guid, so that traces from other components
    // do not disturb the exact counts the tests expect.
    for (auto& m : capture_.Messages())
      if (m.guid == trace::InfoOf(trace::Component::Object).guid) out.push_back(m);
    return out;
  }
  platform::TraceCapture capture_{kHostControlGuid, 5, 1};
};

// Builds the form in which a string argument is captured, with its two-byte terminator: "Widget"
// gives 14 bytes. The vector starts zeroed, so copying the characters leaves the terminator in
// place.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s) {
  std::vector<uint8_t> bytes(2 * (s.size() + 1), 0);
  std::memcpy(bytes.data(), s.data(), 2 * s.size());
  return bytes;
}

TEST_F(ObjectTraceTest, AFailingConstructorLeavesNoTrace) {
  int64_t live = type_->live_instances;
  int64_t peak = type_->peak_instances;
  TagStatsEntry before = test::TagSnapshot(kTag);
  g_construct_result = StatusInvalidArgument;
  // A non-null start value proves that the failed call sets the output to null.
  void* body = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateObject(type_, sizeof(Widget), kTag, &body, 5), StatusInvalidArgument);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(g_destroy_calls, 0);
  EXPECT_EQ(type_->live_instances, live);
  EXPECT_EQ(type_->peak_instances, peak);
  TagStatsEntry after = test::TagSnapshot(kTag);
  // The constructor runs on memory already allocated, so the failure shows as one allocation and
  // one release. The destroy callback must not run for a body that was never constructed.
  EXPECT_EQ(after.allocations, before.allocations + 1);
  EXPECT_EQ(after.releases, before.releases + 1);
  EXPECT_EQ(after.bytes_in_use, before.bytes_in_use);
  auto messages = ObjectMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, trace::ObjectConstructFailed::kNumber);
  ASSERT_EQ(messages[0].arguments.size(), 2u);
  EXPECT_EQ(messages[0].arguments[0], Utf16Bytes(u"Widget"));
  uint64_t status;
  std::memcpy(&status, messages[0].arguments[1].data(), 8);
  EXPECT_EQ(status, static_cast<uint64_t>(StatusInvalidArgument));
}

TEST_F(ObjectTraceTest, RefusedCreationsReturnTheirStatusAndTrace) {
  // The 48 is the extra prefix this type puts in front of its objects, on top of the header.
  TypeDescriptor d = {32, 0, nullptr, nullptr, 48, 0};
  const char16_t name[] = u"Padded";
  StringSpan span{12, name};
  TypeObject* padded = nullptr;
  ASSERT_EQ(CreateType(&span, &d, &padded), StatusSuccess);
  struct Case {
    const char* what;
    TypeObject* type;
    uint64_t body_size;
    bool fail_heap;
    Status status;
    uint16_t number;
  };
  // The sums wrap by exactly one. With a 32-byte header, UINT64_MAX - 31 + 32 is 2^64. For the
  // padded type UINT64_MAX - 32 - 47 still fits after adding 32, and only the further 48 takes it
  // to 2^64, so the second check has to catch it.
  const Case cases[] = {
      {"body + header overflows", type_, UINT64_MAX - 31, false, StatusOverflow,
       trace::ObjectBodySizeOverflow::kNumber},
      {"prefix overflows", padded, UINT64_MAX - 32 - 47, false, StatusOverflow,
       trace::ObjectPrefixSizeOverflow::kNumber},
      {"heap refuses", type_, 16, true, StatusOutOfMemory, trace::ObjectAllocationFailed::kNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_.Clear();
    int64_t live = c.type->live_instances;
    if (c.fail_heap)
      platform::fault::Arm(platform::fault::Service::HeapAlloc, 1,
                           platform::ERROR_NOT_ENOUGH_MEMORY);
    void* body = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateObject(c.type, c.body_size, kTag, &body, 0), c.status);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(c.type->live_instances, live);
    auto messages = ObjectMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, c.number);
    if (c.number == trace::ObjectAllocationFailed::kNumber) {
      EXPECT_EQ(messages[0].arguments[0], Utf16Bytes(u"Widget"));
    }
  }
  // The largest body that fits with the prefix reaches the allocator.
  void* body = nullptr;
  // One byte less than the overflowing case: body, header and prefix add up to exactly UINT64_MAX,
  // so the size passes both checks and the request fails for lack of memory instead.
  EXPECT_EQ(CreateObject(padded, UINT64_MAX - 32 - 48, kTag, &body, 0), StatusOutOfMemory);
  // A type is itself a counted object and is released like one. No instance is left, since each
  // creation with this type was refused.
  ReleaseObject(padded);
}

using ObjectsDeathTest = test::RuntimeDeathTest;

// Each case damages an object (or the tracker) in a way only a bug or an attack could, then makes
// one call that must end the process with the code.
struct DeathCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture and each builds the
  // object it needs.
  void (*act)();
  uint32_t code;  // FAST_FAIL_*
};

void* NewPlainObject() {
  test::BootstrapRuntime();
  void* body = nullptr;
  EXPECT_EQ(CreateObject(g_alloc_type, 16, MakeAllocTag("TD02"), &body, 0), 0);
  return body;
}

// An object that is destroyed but whose memory a weak reference still keeps.
void* DestroyedButKept() {
  // The weak count goes from 1 to 2 with the weak reference and back to 1 at the release, leaving
  // strong 0 and weak 1.
  void* body = NewPlainObject();
  void* weak = nullptr;
  RetainWeakReference(body, &weak);
  ReleaseObject(body);
  return weak;
}

const DeathCase kDeathCases[] = {
    {"ReleaseObject on a damaged header",
     [] {
       void* body = NewPlainObject();
       // Changes a single bit, so even the smallest difference in the magic has to be noticed.
       HeaderOfBody(body)->magic ^= 1;
       ReleaseObject(body);
     },
     platform::FAST_FAIL_HEAP_METADATA_CORRUPTION},
    {"RetainObject on a damaged header",
     [] {
       void* body = NewPlainObject();
       HeaderOfBody(body)->magic = 0;
       RetainObject(body);
     },
     platform::FAST_FAIL_HEAP_METADATA_CORRUPTION},
    {"UpgradeWeakReference on a damaged header",
     [] {
       void* weak = DestroyedButKept();
       HeaderOfBody(weak)->magic = 0;
       void* out;
       UpgradeWeakReference(weak, &out);
     },
     platform::FAST_FAIL_HEAP_METADATA_CORRUPTION},
    {"a release past zero", [] { ReleaseObject(DestroyedButKept()); },
     platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    // Strong again from 0 would run the destroy callback a second time at the next release.
    {"a retain of a destroyed object that a weak reference keeps",
     [] { RetainObject(DestroyedButKept()); }, platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    {"a weak reference taken on a destroyed object",
     [] {
       void* out;
       RetainWeakReference(DestroyedButKept(), &out);
     },
     platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    {"the last weak reference dropped while a strong one remains",
     [] { ReleaseWeakReference(NewPlainObject()); }, platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    {"a retain past the largest count",
     [] {
       void* body = NewPlainObject();
       // Sets the count directly, since reaching it by retaining would take about two billion
       // calls. One more would overflow a signed 32-bit count.
       HeaderOfBody(body)->strong = INT32_MAX;
       RetainObject(body);
     },
     platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    {"an upgrade past the largest count",
     [] {
       void* body = NewPlainObject();
       HeaderOfBody(body)->strong = INT32_MAX;
       void* out;
       UpgradeWeakReference(body, &out);
     },
     platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    {"an upgrade through a spent weak count",
     [] {
       void* body = NewPlainObject();
       // The strong count is still 1, so a check of that count alone would let this upgrade
       // through.
       HeaderOfBody(body)->weak = 0;
       void* out;
       UpgradeWeakReference(body, &out);
     },
     platform::FAST_FAIL_INVALID_REFERENCE_COUNT},
    {"unlinking from a list whose neighbour does not point back",
     [] {
       void* body = NewPlainObject();
       // The neighbour may be another object or the bucket's head. Either way the release must
       // compare the links before it writes through them.
       HeaderOfBody(body)->link.next->prev = nullptr;
       ReleaseObject(body);
     },
     platform::FAST_FAIL_CORRUPT_LIST_ENTRY},
    {"linking into a list whose last entry does not point back",
     []() RY_NO_THREAD_SAFETY_ANALYSIS {
       test::BootstrapRuntime();
       static TrackerLink stray = {nullptr, nullptr};
       // The new object's bucket is not known before it exists, so all of them are damaged. The
       // runtime has to be started first, while its lists are still whole.
       for (TrackerBucket& bucket : ObjectTracker) bucket.head.prev = &stray;
       void* body;
       EXPECT_EQ(CreateObject(g_alloc_type, 16, MakeAllocTag("TD02"), &body, 0), 0);
     },
     platform::FAST_FAIL_CORRUPT_LIST_ENTRY},
};

TEST_F(ObjectsDeathTest, DamageEndsTheProcessWithItsCode) {
  for (const DeathCase& c : kDeathCases) {
    SCOPED_TRACE(c.what);
    // The call runs in a child process, so the damage never reaches this one and the loop can go
    // on to the next case.
    EXPECT_EXIT(c.act(), test::EndedByFastFail,
                test::FastFailPattern(static_cast<int>(c.code)));
  }
}

}  // namespace
}  // namespace ry
