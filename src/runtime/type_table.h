// Types: every object belongs to one, and every type is itself an object of the type "Type",
// registered once into the TypeTable at the next free slot. A type lives until the runtime
// teardown; it cannot be unregistered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "plugin-api/ry_types.h"
#include "runtime/object_header.h"

namespace ry {

using TypeDescriptor = RyTypeDescriptor;
// The body of a Type object; the name's characters follow at kTypeNameOffset.
using TypeObject = RyTypeObject;

inline constexpr uint64_t kTypeNameOffset = RY_TYPE_NAME_OFFSET;
// Bytes of a descriptor that registration reads at most.
inline constexpr uint32_t kTypeDescriptorMaxSize = sizeof(TypeDescriptor);

inline constexpr uint32_t kTypeTableSlots = 256;

// The registered types. Each filled slot owns one strong reference on its Type object. The count
// is the number of slot numbers handed out; it never exceeds kTypeTableSlots and only the
// teardown (with the slots released) sets it back to 0. Slots are written once, before their
// Type object is handed out, and never reused while the runtime runs.
struct TypeTable {
  TypeObject* slots[kTypeTableSlots];
  int32_t count;
};

extern TypeTable g_type_table;

// Registers a type named name (UTF-16, length in bytes) with descriptor (or null: no callbacks,
// no prefix). On success *out receives the new Type object, of which the caller owns one strong
// reference (the table slot owns another), and the result is 0. On failure *out is null and the
// result is StatusOverflow (name too long, or a prefix size that cannot be rounded up to 16),
// the failure of creating the object (StatusOutOfMemory), or StatusOutOfRange once 256 types
// are registered. The Type object is created with the type in g_type_type, read before *out is
// written, so out may be &g_type_type (the bootstrap of "Type" itself). Any thread may call.
[[nodiscard]] Status CreateType(const StringSpan* name, const TypeDescriptor* descriptor,
                                TypeObject** out);

// The Type object of the object whose body is given (no reference is added). Ends the process
// for a damaged header (FAST_FAIL_HEAP_METADATA_CORRUPTION) or a type index not below the count
// (FAST_FAIL_RANGE_CHECK_FAILURE).
TypeObject* GetObjectType(void* body);

// The start of the object's prefix area, or null when its type has none. Fast-fails as
// GetObjectType.
void* GetObjectPrefix(void* body);

// body_size plus the type's prefix size plus the header: what CreateObject allocates for such an
// object. Not checked for overflow.
uint64_t GetObjectAllocationSize(const TypeObject* type, uint64_t body_size);

// The type of the object whose header is given, after the type index check
// (FAST_FAIL_RANGE_CHECK_FAILURE).
TypeObject* CheckedTypeOf(const ObjectHeader* header);

}  // namespace ry
