// The handle table, CloseHandle and DuplicateHandle.

#include <new>
#include <vector>

#include "platform/common/annotated_mutex.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/handles.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/mitigations_posix.h"
#include "platform/process.h"
#include "platform/sections.h"

namespace platform {
namespace posix {
namespace {

// Maps handle values to reference-counted kernel objects and implements closing and duplicating on
// top of that map. Each value packs a slot index and a generation; a lookup decodes both and
// accepts the slot only while its generation still matches. Lookups take a new reference under the
// shared lock, while inserts and removals change slots under the exclusive one. A removal passes
// the handle's reference to its caller, who releases it after the lock is gone, so an object's
// destroy function never runs inside the table.
constexpr uint32_t kMaxSlots = 1u << 24;
constexpr uint32_t kRetired = 0xFFFFFFFF;  // a slot whose generations are used up

struct Slot {
  // Null marks a slot that is free or retired.
  KernelObject* object = nullptr;
  uint32_t access = 0;
  // Starts at 1 because Decode refuses generation 0.
  uint32_t generation = 1;
};

struct Table {
  locks::SharedMutex lock;
  std::vector<Slot> slots RY_GUARDED_BY(lock);
  std::vector<uint32_t> free_ RY_GUARDED_BY(lock);  // indexes of empty, usable slots
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be used during exit
  return *table;
}

// Index 0 with generation 1 gives 0x100000004. The index is stored plus one, so the low half is
// never zero, and kMaxSlots keeps it within 32 bits after the shift.
Handle ValueOf(uint32_t index, uint32_t generation) {
  uint64_t v = (uint64_t{generation} << 32) | (uint64_t{index + 1} << 2);
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(v));
}

// The slot index a value names, or false for a value that cannot be a handle.
bool Decode(Handle handle, uint32_t* index, uint32_t* generation) {
  uint64_t v = reinterpret_cast<uintptr_t>(handle);
  uint32_t low = static_cast<uint32_t>(v);
  *generation = static_cast<uint32_t>(v >> 32);
  // The pseudo-handles carry kRetired in their upper half, so they are turned away here too.
  // Refusing a zero low half also keeps the subtraction below from wrapping.
  if ((low & 3) != 0 || low == 0 || *generation == 0 || *generation == kRetired) return false;
  *index = (low >> 2) - 1;
  return true;
}

// Slot of handle when it is open.
Slot* Find(Table& table, Handle handle) RY_REQUIRES_SHARED(table.lock) {
  uint32_t index, generation;
  if (!Decode(handle, &index, &generation) || index >= table.slots.size()) return nullptr;
  Slot& slot = table.slots[index];
  if (slot.object == nullptr || slot.generation != generation) return nullptr;
  return &slot;
}

// The kind's full access and its generic mapping.
uint32_t FullAccess(ObjectKind kind) {
  return kind == ObjectKind::kEvent ? EVENT_ALL_ACCESS : SECTION_ALL_ACCESS;
}

// access with generic rights mapped; false when it asks for rights the kind does not have.
bool MapAccess(ObjectKind kind, uint32_t access, uint32_t* mapped) {
  uint32_t read, write, execute;
  if (kind == ObjectKind::kEvent) {
    read = READ_CONTROL | EVENT_QUERY_STATE;
    write = READ_CONTROL | EVENT_MODIFY_STATE;
    execute = READ_CONTROL | SYNCHRONIZE;
  } else {
    read = READ_CONTROL | SECTION_QUERY | SECTION_MAP_READ;
    write = READ_CONTROL | SECTION_MAP_WRITE;
    execute = READ_CONTROL | SECTION_MAP_EXECUTE;
  }
  uint32_t result = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) result |= read;
  if (access & GENERIC_WRITE) result |= write;
  if (access & GENERIC_EXECUTE) result |= execute;
  if (access & GENERIC_ALL) result |= FullAccess(kind);
  // Checked after the generic bits are replaced, so specific rights foreign to the kind, or
  // unknown bits, fail the whole request.
  if ((result & ~FullAccess(kind)) != 0) return false;
  *mapped = result;
  return true;
}

// A value that names no open handle: with strict handle checks in force, the end of the process
// (a null value and the pseudo-handles are not invalid uses).
void InvalidHandleUsed(Handle handle) {
  if (handle != nullptr && !IsPseudoHandle(handle) && StrictHandleChecksInForce())
    FastFail(FAST_FAIL_INVALID_ARG);
}

}  // namespace

void RetainObject(KernelObject* object) {
  object->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseObject(KernelObject* object) {
  // Acquire-release ordering makes the writes of threads that released earlier visible to the one
  // that destroys the object.
  if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) object->destroy(object);
}

Handle InsertHandle(KernelObject* object, uint32_t access, uint32_t* error) {
  Table& table = TheTable();
  locks::MutexLock<locks::SharedMutex> lock(&table.lock);
  uint32_t index;
  if (!table.free_.empty()) {
    // The slot's generation already grew when it was freed, so the reused index yields a new
    // value.
    index = table.free_.back();
    table.free_.pop_back();
  } else {
    if (table.slots.size() >= kMaxSlots) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    try {
      table.slots.emplace_back();
      table.free_.reserve(table.slots.size());  // so a later free never allocates
    } catch (const std::bad_alloc&) {
      // Tells which allocation failed: if the reserve threw, the new slot has no room guaranteed
      // in free_ and is taken back; if emplace_back threw, slots is unchanged and nothing is
      // popped.
      if (table.slots.size() > table.free_.capacity()) table.slots.pop_back();
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    index = static_cast<uint32_t>(table.slots.size() - 1);
  }
  Slot& slot = table.slots[index];
  slot.object = object;
  slot.access = access;
  return ValueOf(index, slot.generation);
}

bool ReferenceHandle(Handle handle, HandleEntry* entry, uint32_t* error) {
  Table& table = TheTable();
  {
    locks::SharedMutexLock lock(&table.lock);
    Slot* slot = Find(table, handle);
    if (slot != nullptr) {
      // Must happen under the lock: until a removal gets it exclusively, the handle's own
      // reference keeps the object alive.
      RetainObject(slot->object);
      entry->object = slot->object;
      entry->access = slot->access;
      return true;
    }
  }
  InvalidHandleUsed(handle);
  *error = ERROR_INVALID_HANDLE;
  return false;
}

bool RemoveHandle(Handle handle, KernelObject** object) {
  Table& table = TheTable();
  locks::MutexLock<locks::SharedMutex> lock(&table.lock);
  Slot* slot = Find(table, handle);
  if (slot == nullptr) {
    // Released first so that a fast fail does not happen with the table locked.
    lock.Unlock();
    InvalidHandleUsed(handle);
    return false;
  }
  *object = slot->object;
  slot->object = nullptr;
  slot->access = 0;
  // A slot reaching kRetired stays off the free list for good; otherwise its generations would
  // wrap and old values could match again.
  if (++slot->generation != kRetired)
    table.free_.push_back(static_cast<uint32_t>(slot - table.slots.data()));
  return true;
}

namespace {
template <typename T>
T Fail(uint32_t error, T result) {
  SetLastError(error);
  return result;
}
}  // namespace

}  // namespace posix

Bool CloseHandle(Handle handle) {
  if (posix::IsPseudoHandle(handle)) return 1;
  posix::KernelObject* object = nullptr;
  if (!posix::RemoveHandle(handle, &object)) return posix::Fail(ERROR_INVALID_HANDLE, Bool{0});
  posix::ReleaseObject(object);
  return 1;
}

Bool DuplicateHandle(Handle source_process, Handle source, Handle target_process, Handle* target,
                     uint32_t access, Bool inherit, uint32_t options) {
  if (target != nullptr) *target = nullptr;
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::DuplicateHandle, &error))
    return posix::Fail(error, Bool{0});
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess())
    return posix::Fail(ERROR_INVALID_HANDLE, Bool{0});
  posix::HandleEntry entry;
  if (!posix::ReferenceHandle(source, &entry, &error)) return posix::Fail(error, Bool{0});
  // Takes over the lookup's reference, which keeps the object alive on every path below, even once
  // the source handle is closed.
  posix::ObjectReference held(entry.object);
  // Done before the remaining checks, so the source is closed even when the duplication then
  // fails.
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) CloseHandle(source);
  if (target == nullptr || (options & ~(DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) != 0)
    return posix::Fail(ERROR_INVALID_PARAMETER, Bool{0});
  if (inherit != 0) return posix::Fail(ERROR_NOT_SUPPORTED, Bool{0});
  uint32_t granted = entry.access;
  if ((options & DUPLICATE_SAME_ACCESS) == 0 &&
      !posix::MapAccess(entry.object->kind, access, &granted))
    return posix::Fail(ERROR_ACCESS_DENIED, Bool{0});
  // This second reference is for the new handle; InsertHandle takes it over only on success, hence
  // the release below.
  posix::RetainObject(entry.object);
  Handle duplicate = posix::InsertHandle(entry.object, granted, &error);
  if (duplicate == nullptr) {
    posix::ReleaseObject(entry.object);
    return posix::Fail(error, Bool{0});
  }
  *target = duplicate;
  return 1;
}

}  // namespace platform
