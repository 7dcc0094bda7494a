#include "runtime/object_tracker.h"

#include "platform/process.h"

namespace ry {

TrackerBucket ObjectTracker[kTrackerBuckets];

void InitializeTrackerBucket(TrackerBucket* bucket) {
  InitializeRwLock(&bucket->lock);
  bucket->head.next = &bucket->head;
  bucket->head.prev = &bucket->head;
}

void TrackObject(ObjectHeader* header) {
  TrackerBucket* bucket = &ObjectTracker[TrackerBucketIndex(header)];
  TrackerLink* head = &bucket->head;
  TrackerLink* link = &header->link;
  AcquireRwLockExclusive(&bucket->lock);
  TrackerLink* last = head->prev;
  if (last == nullptr || last->next != head) [[unlikely]]
    platform::FastFail(platform::FAST_FAIL_CORRUPT_LIST_ENTRY);
  link->next = head;
  link->prev = last;
  last->next = link;
  head->prev = link;
  ReleaseRwLock(&bucket->lock);
}

void UntrackObject(ObjectHeader* header) {
  TrackerBucket* bucket = &ObjectTracker[TrackerBucketIndex(header)];
  TrackerLink* link = &header->link;
  AcquireRwLockExclusive(&bucket->lock);
  TrackerLink* next = link->next;
  TrackerLink* prev = link->prev;
  if (next->prev != link || prev->next != link) [[unlikely]]
    platform::FastFail(platform::FAST_FAIL_CORRUPT_LIST_ENTRY);
  prev->next = next;
  next->prev = prev;
  ReleaseRwLock(&bucket->lock);
}

}  // namespace ry
