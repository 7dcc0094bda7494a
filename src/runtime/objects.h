// Reference-counted objects. Each is one allocator block: the type's prefix area, the 32-byte
// ObjectHeader, then the body, whose address names the object everywhere.
//
// Reference model: the strong references together own one weak reference. When the strong count
// reaches 0 the type's destroy callback runs on the body (on the releasing thread, with no runtime
// lock held) and that weak reference is dropped; when the weak count reaches 0 the object leaves
// the tracker, its type's live count goes down and the block is freed. A weak reference is the
// body address held with one weak count; it never makes a destroyed object strong again.
//
// Any thread may call any of these. Counts change only by atomic operations: increments relaxed,
// decrements acquire-release, so the destroying and freeing threads see every write made under
// the references just dropped. Misuse ends the process at once with a fast-fail: a damaged
// header FAST_FAIL_HEAP_METADATA_CORRUPTION, an impossible count
// FAST_FAIL_INVALID_REFERENCE_COUNT, a type index beyond the type count
// FAST_FAIL_RANGE_CHECK_FAILURE, broken tracker links FAST_FAIL_CORRUPT_LIST_ENTRY.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "runtime/alloc_tag.h"
#include "runtime/type_table.h"

namespace ry {

// Creates an object of type with body_size zeroed bytes, allocated under tag, and runs the type's
// construct callback, if any, with (body, construct_argument). On success *out receives the body
// (strong 1, weak 1, tracked, counted among the type's live instances) and the result is 0: the
// caller owns the strong reference. On failure *out is null and the result is StatusOverflow,
// StatusOutOfMemory or the construct callback's failure (the block is then freed without a
// destroy call and was never tracked or counted). type must be a Type object (not null).
[[nodiscard]] Status CreateObject(TypeObject* type, uint64_t body_size, AllocTag tag, void** out,
                                  uint64_t construct_argument);

// Drops one strong reference; returns the new strong count. At 0 the object is destroyed and the
// strong side's weak reference dropped (possibly freeing it).
int32_t ReleaseObject(void* body);

// Adds one strong reference; returns the new strong count.
int32_t RetainObject(void* body);

// Adds one weak reference on an object the caller holds strongly; *out receives the body as the
// weak reference. Returns the new weak count.
int32_t RetainWeakReference(void* body, void** out);

// Drops one weak reference; returns the new weak count. At 0 the object is untracked and freed.
int32_t ReleaseWeakReference(void* weak);

// Turns a weak reference into a new strong one: returns the new strong count with *out set to
// the body, or 0 with *out null when the object is already destroyed. The weak reference stays.
int32_t UpgradeWeakReference(void* weak, void** out);

// Releases one strong reference on every non-null entry of objects[0 .. count - 1], as
// ReleaseObject does. Neither clears the entries nor frees the array.
void ReleaseObjectArray(void* const* objects, uint32_t count);

}  // namespace ry
