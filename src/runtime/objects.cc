#include "runtime/objects.h"

#include <atomic>

#include "platform/process.h"
#include "runtime/allocator.h"
#include "runtime/object_tracker.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

constexpr uint64_t kHeaderSize = sizeof(ObjectHeader);

// Counts are changed in unsigned arithmetic so that a count driven past its range wraps (and is
// then caught by the sign checks) instead of overflowing.
inline int32_t Increment(int32_t* count) {
  uint32_t old = static_cast<uint32_t>(
      std::atomic_ref<int32_t>(*count).fetch_add(1, std::memory_order_relaxed));
  return static_cast<int32_t>(old + 1);
}

inline int32_t Decrement(int32_t* count) {
  uint32_t old = static_cast<uint32_t>(
      std::atomic_ref<int32_t>(*count).fetch_sub(1, std::memory_order_acq_rel));
  return static_cast<int32_t>(old - 1);
}

[[noreturn]] inline void InvalidCount() {
  platform::FastFail(platform::FAST_FAIL_INVALID_REFERENCE_COUNT);
}

inline const char16_t* NameOf(const TypeObject* type) {
  return static_cast<const char16_t*>(type->name.chars);
}

// Drops one weak reference of a checked header; frees the object when it was the last.
int32_t DropWeakReference(ObjectHeader* header) {
  int32_t weak = Decrement(&header->weak);
  if (weak > 0) [[likely]]
    return weak;
  if (weak < 0 || std::atomic_ref<int32_t>(header->strong).load(std::memory_order_relaxed) != 0)
      [[unlikely]]
    InvalidCount();
  TypeObject* type = CheckedTypeOf(header);
  UntrackObject(header);
  std::atomic_ref<int64_t>(type->live_instances).fetch_sub(1, std::memory_order_relaxed);
  FreeMemory(reinterpret_cast<char*>(header) - type->descriptor.prefix_size);
  return 0;
}

void RaisePeakInstances(TypeObject* type, int64_t value) {
  std::atomic_ref<int64_t> peak(type->peak_instances);
  int64_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

Status CreateObject(TypeObject* type, uint64_t body_size, AllocTag tag, void** out,
                    uint64_t construct_argument) {
  *out = nullptr;
  if (body_size > UINT64_MAX - kHeaderSize) {
    RY_TRACE(ObjectBodySizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  uint64_t prefix = type->descriptor.prefix_size;
  uint64_t size = body_size + kHeaderSize;
  if (size > UINT64_MAX - prefix) {
    RY_TRACE(ObjectPrefixSizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  char* block = static_cast<char*>(AllocateMemory(size + prefix, tag));
  if (block == nullptr) {
    RY_TRACE(ObjectAllocationFailed, NameOf(type));
    return StatusOutOfMemory;
  }
  auto* header = reinterpret_cast<ObjectHeader*>(block + prefix);
  header->strong = 1;
  header->weak = 1;
  header->type_index = type->index;
  header->magic = kObjectMagic;
  void* body = BodyOfHeader(header);

  if (type->descriptor.construct != nullptr) {
    Status status = type->descriptor.construct(body, construct_argument);
    if (IsFailure(status)) {
      RY_TRACE(ObjectConstructFailed, NameOf(type), static_cast<uint64_t>(status));
      FreeMemory(block);
      return status;
    }
  }

  TrackObject(header);
  int64_t live =
      std::atomic_ref<int64_t>(type->live_instances).fetch_add(1, std::memory_order_relaxed) + 1;
  RaisePeakInstances(type, live);
  *out = body;
  return StatusSuccess;
}

// The end of the last strong reference (strong is the count just reached: 0, or negative for a
// release too many). Kept out of line so that the common release stays a few instructions.
[[gnu::noinline]] static int32_t DestroyObject(ObjectHeader* header, int32_t strong) {
  if (strong < 0) [[unlikely]]
    InvalidCount();
  TypeObject* type = CheckedTypeOf(header);
  if (type->descriptor.destroy != nullptr) type->descriptor.destroy(BodyOfHeader(header));
  DropWeakReference(header);
  return 0;
}

int32_t ReleaseObject(void* body) {
  ObjectHeader* header = CheckedHeaderOfBody(body);
  int32_t strong = Decrement(&header->strong);
  if (strong > 0) [[likely]]
    return strong;
  return DestroyObject(header, strong);
}

int32_t RetainObject(void* body) {
  ObjectHeader* header = CheckedHeaderOfBody(body);
  int32_t strong = Increment(&header->strong);
  // The caller holds a strong reference, so a retain yields at least 2. A 1 means the object was
  // destroyed and only a weak reference keeps its memory: strong again, it would be destroyed a
  // second time at the next release.
  if (strong <= 1) [[unlikely]]
    InvalidCount();
  return strong;
}

int32_t RetainWeakReference(void* body, void** out) {
  *out = nullptr;
  ObjectHeader* header = CheckedHeaderOfBody(body);
  if (std::atomic_ref<int32_t>(header->strong).load(std::memory_order_relaxed) <= 0) [[unlikely]]
    InvalidCount();
  int32_t weak = Increment(&header->weak);
  if (weak <= 0) [[unlikely]]
    InvalidCount();
  *out = body;
  return weak;
}

int32_t ReleaseWeakReference(void* weak) {
  return DropWeakReference(CheckedHeaderOfBody(weak));
}

int32_t UpgradeWeakReference(void* weak, void** out) {
  *out = nullptr;
  ObjectHeader* header = CheckedHeaderOfBody(weak);
  if (std::atomic_ref<int32_t>(header->weak).load(std::memory_order_relaxed) <= 0) [[unlikely]]
    InvalidCount();
  std::atomic_ref<int32_t> strong(header->strong);
  int32_t seen = strong.load(std::memory_order_relaxed);
  for (;;) {
    if (seen == 0) return 0;
    // A count that would pass its maximum is as impossible as a negative one.
    if (seen < 0 || seen == INT32_MAX) [[unlikely]]
      InvalidCount();
    if (strong.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
      *out = weak;
      return seen + 1;
    }
  }
}

void ReleaseObjectArray(void* const* objects, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (objects[i] != nullptr) ReleaseObject(objects[i]);
}

}  // namespace ry
