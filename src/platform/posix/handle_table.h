// Internal to the POSIX backend: the process's handle table and the objects it names.
//
// An object starts with KernelObject. Its references: one per open handle, one per user that is
// working with it right now (a wait, a SetEvent); the last Release destroys it through its kind's
// destroy function. The table maps a handle value to {object, access}: value =
// generation << 32 | (slot index + 1) << 2, with a generation per slot that grows each time the
// slot is freed, so a closed value never names a later object. Values never collide with the
// pseudo-handles (all high bits set) or null.
//
// Lookups take the table's lock shared, inserts and removals exclusive; the lock is never held
// while an object is destroyed or a caller blocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace platform::posix {

enum class ObjectKind : uint32_t { kEvent = 1, kSection = 2 };

struct KernelObject {
  ObjectKind kind;
  std::atomic<uint32_t> references{1};
  void (*destroy)(KernelObject* object);  // frees the object and what it owns
};

// Retain and release one reference.
void RetainObject(KernelObject* object);
void ReleaseObject(KernelObject* object);

// A new handle to object with access; the handle takes over one reference the caller held.
// null with *error set (ERROR_NOT_ENOUGH_MEMORY) when the table is full: the caller keeps its
// reference.
Handle InsertHandle(KernelObject* object, uint32_t access, uint32_t* error);

// What a lookup found: a new reference on the object (release it) and the handle's access.
struct HandleEntry {
  KernelObject* object;
  uint32_t access;
};

// Looks handle up. false with *error = ERROR_INVALID_HANDLE when it is not open.
bool ReferenceHandle(Handle handle, HandleEntry* entry, uint32_t* error);

// Removes handle from the table and hands back its reference in *object. false when not open.
bool RemoveHandle(Handle handle, KernelObject** object);

// Pseudo-handles: the current process (all bits set) and the current thread (all bits but bit 0).
inline bool IsPseudoHandle(Handle handle) {
  return reinterpret_cast<uintptr_t>(handle) >= ~uintptr_t{1};
}

// A reference held for the length of a scope.
class ObjectReference {
 public:
  ObjectReference() = default;
  explicit ObjectReference(KernelObject* object) : object_(object) {}
  ObjectReference(const ObjectReference&) = delete;
  ObjectReference& operator=(const ObjectReference&) = delete;
  ~ObjectReference() {
    if (object_ != nullptr) ReleaseObject(object_);
  }
  void Reset(KernelObject* object) {
    if (object_ != nullptr) ReleaseObject(object_);
    object_ = object;
  }
  KernelObject* get() const { return object_; }

 private:
  KernelObject* object_ = nullptr;
};

}  // namespace platform::posix
