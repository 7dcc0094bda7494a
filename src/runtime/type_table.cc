#include "runtime/type_table.h"

#include <atomic>
#include <cstring>

#include "platform/process.h"
#include "runtime/alloc_tag.h"
#include "runtime/builtin_types.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {

TypeTable g_type_table;

namespace {

// Bytes of a descriptor taken for a given size: min(size, 32), cut back to the end of the last
// field it covers entirely, so that no callback pointer is ever taken in part.
uint32_t TakenDescriptorBytes(uint32_t size) {
  constexpr uint32_t kFieldEnds[] = {
      offsetof(TypeDescriptor, reserved0), offsetof(TypeDescriptor, construct),
      offsetof(TypeDescriptor, destroy),   offsetof(TypeDescriptor, prefix_size),
      offsetof(TypeDescriptor, reserved1), sizeof(TypeDescriptor)};
  uint32_t taken = 0;
  for (uint32_t end : kFieldEnds)
    if (end <= size) taken = end;
  return taken;
}

constexpr uint32_t kLargestRoundablePrefix = UINT32_MAX - 15;

// Takes the next slot number: the count goes up by one unless every slot is handed out, in which
// case it stays at kTypeTableSlots (so it can never wrap) and the result is -1.
int32_t TakeSlotNumber() {
  std::atomic_ref<int32_t> count(g_type_table.count);
  int32_t seen = count.load(std::memory_order_acquire);
  for (;;) {
    if (seen < 0 || seen >= static_cast<int32_t>(kTypeTableSlots)) return -1;
    if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
      return seen;
  }
}

}  // namespace

TypeObject* CheckedTypeOf(const ObjectHeader* header) {
  int32_t count = std::atomic_ref<int32_t>(g_type_table.count).load(std::memory_order_acquire);
  if (static_cast<int32_t>(header->type_index) >= count) [[unlikely]]
    platform::FastFail(platform::FAST_FAIL_RANGE_CHECK_FAILURE);
  return std::atomic_ref<TypeObject*>(g_type_table.slots[header->type_index])
      .load(std::memory_order_acquire);
}

Status CreateType(const StringSpan* name, const TypeDescriptor* descriptor, TypeObject** out) {
  // Read first: out may be the "Type" global itself while "Type" is being bootstrapped.
  TypeObject* type_type = g_type_type;
  *out = nullptr;
  uint64_t length = name->length;
  if (length > UINT64_MAX - kTypeNameOffset) {
    RY_TRACE(ObjectTypeNameOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  if (length > UINT64_MAX - (kTypeNameOffset + 2)) {
    RY_TRACE(ObjectTypeBodyOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  TypeDescriptor taken = {};
  if (descriptor != nullptr) {
    std::memcpy(&taken, descriptor, TakenDescriptorBytes(descriptor->size));
    if (taken.prefix_size > kLargestRoundablePrefix) {
      RY_TRACE(ObjectTypePrefixTooLarge, taken.prefix_size, static_cast<uint64_t>(StatusOverflow));
      return StatusOverflow;
    }
    if (taken.prefix_size != 0) taken.prefix_size = (taken.prefix_size + 15) & ~uint32_t{15};
  }

  void* body = nullptr;
  Status status = CreateObject(type_type, length + kTypeNameOffset + 2, kTypeObjectTag, &body, 0);
  if (IsFailure(status)) {
    RY_TRACE(ObjectTypeCreateFailed, static_cast<uint64_t>(status));
    return status;
  }
  auto* type = static_cast<TypeObject*>(body);

  int32_t slot = TakeSlotNumber();
  if (slot < 0) {
    RY_TRACE(ObjectTypeTableFull);
    ReleaseObject(type);
    return StatusOutOfRange;
  }

  char16_t* chars = reinterpret_cast<char16_t*>(reinterpret_cast<char*>(type) + kTypeNameOffset);
  if (length != 0) std::memcpy(chars, name->chars, length);
  std::memset(reinterpret_cast<char*>(chars) + length, 0, 2);
  type->name.length = length;
  type->name.chars = chars;
  type->index = static_cast<uint8_t>(slot);
  if (descriptor != nullptr) type->descriptor = taken;
  // Published once filled in: whoever finds the slot sees a complete Type object.
  std::atomic_ref<TypeObject*>(g_type_table.slots[slot]).store(type, std::memory_order_release);

  // The caller's reference; the one from CreateObject belongs to the slot.
  ObjectHeader* header = CheckedHeaderOfBody(type);
  if (std::atomic_ref<int32_t>(header->strong).fetch_add(1, std::memory_order_relaxed) < 0)
      [[unlikely]]
    platform::FastFail(platform::FAST_FAIL_INVALID_REFERENCE_COUNT);
  *out = type;
  return StatusSuccess;
}

TypeObject* GetObjectType(void* body) {
  return CheckedTypeOf(CheckedHeaderOfBody(body));
}

void* GetObjectPrefix(void* body) {
  ObjectHeader* header = CheckedHeaderOfBody(body);
  uint32_t prefix = CheckedTypeOf(header)->descriptor.prefix_size;
  return prefix == 0 ? nullptr : reinterpret_cast<char*>(header) - prefix;
}

uint64_t GetObjectAllocationSize(const TypeObject* type, uint64_t body_size) {
  return body_size + type->descriptor.prefix_size + sizeof(ObjectHeader);
}

}  // namespace ry
