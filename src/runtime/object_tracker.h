// The ObjectTracker: every live object, in 256 buckets chosen by a hash of its header address,
// each a circular doubly linked list with its own lock, so that creation and final release on
// different threads rarely meet on one lock.
//
// The bucket locks are taken exclusively, only for the few pointer writes of linking or
// unlinking one object; no other lock is taken while one is held. The runtime start-up
// initialises the buckets and the teardown walks them without locks, both on the main thread
// while no other thread uses the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/object_header.h"
#include "runtime/rw_lock.h"

namespace ry {

struct TrackerBucket {
  RwLock lock;
  TrackerLink head RY_GUARDED_BY(lock);  // points to itself in both directions while empty
};
static_assert(sizeof(TrackerBucket) == 40);
static_assert(offsetof(TrackerBucket, lock) == 0);
static_assert(offsetof(TrackerBucket, lock.owner) == 8);
static_assert(offsetof(TrackerBucket, lock.shared_holders) == 16);
static_assert(offsetof(TrackerBucket, head) == 24);

inline constexpr uint32_t kTrackerBuckets = 256;

// All zero at process start; usable once InitializeTrackerBucket has run on every bucket.
extern TrackerBucket ObjectTracker[kTrackerBuckets];

// Frees the bucket's lock and makes its list empty. Only while no thread uses the bucket.
void InitializeTrackerBucket(TrackerBucket* bucket) RY_NO_THREAD_SAFETY_ANALYSIS;

// The index of the bucket of the object whose header is at header. Headers are 16-byte aligned,
// so the low four bits carry nothing; the rest is mixed by a multiplicative (Fibonacci) hash whose
// top byte depends on every one of them, so neighbouring blocks and the blocks of different
// threads' arenas spread over all the buckets.
inline uint32_t TrackerBucketIndex(const ObjectHeader* header) {
  static_assert(kTrackerBuckets == 256, "the index is the hash's top byte");
  const uint64_t aligned = reinterpret_cast<uint64_t>(header) >> 4;
  return static_cast<uint32_t>((aligned * 0x9E3779B97F4A7C15ull) >> 56);
}

// Appends the object to the end of its bucket. Ends the process (FAST_FAIL_CORRUPT_LIST_ENTRY)
// when the bucket's last entry does not point back to the head (or the bucket was never
// initialised).
void TrackObject(ObjectHeader* header);

// Removes the object from its bucket. Ends the process (FAST_FAIL_CORRUPT_LIST_ENTRY) when its
// neighbours do not point back to it.
void UntrackObject(ObjectHeader* header);

}  // namespace ry
