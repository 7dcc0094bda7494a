#include "runtime/builtin_types.h"

namespace ry {

TypeObject* g_type_type = nullptr;
TypeObject* g_alloc_type = nullptr;
TypeObject* g_string_utf8_type = nullptr;
TypeObject* g_string_utf16_type = nullptr;

static_assert(offsetof(TypeObject, descriptor) + sizeof(TypeDescriptor) == kBootstrapTypeBodySize);

}  // namespace ry
