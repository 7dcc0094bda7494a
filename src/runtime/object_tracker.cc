#include "runtime/object_tracker.h"

#include "base/intrusive_list.h"

namespace ry {

TrackerBucket ObjectTracker[kTrackerBuckets];

void InitializeTrackerBucket(TrackerBucket* bucket) {
  InitializeRwLock(&bucket->lock);
  LinkList::InitializeHead(&bucket->head);
}

void TrackObject(ObjectHeader* header) {
  TrackerBucket* bucket = &ObjectTracker[TrackerBucketIndex(header)];
  ExclusiveLock hold(&bucket->lock);
  LinkList::InsertAtEnd(&bucket->head, &header->link);
}

void UntrackObject(ObjectHeader* header) {
  TrackerBucket* bucket = &ObjectTracker[TrackerBucketIndex(header)];
  ExclusiveLock hold(&bucket->lock);
  LinkList::Remove(&header->link);
}

}  // namespace ry
