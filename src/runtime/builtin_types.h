// The host's built-in types, registered by the runtime start-up in this order: "Type" (slot 0),
// "Alloc" (1), "StringUTF8" (2), "StringUTF16" (3). Each global holds the strong reference that
// CreateType gave (the type table holds another). Null until registered. Written only by the
// start-up and teardown on the main thread while no other thread uses the runtime; read anywhere.
#pragma once

#include "runtime/type_table.h"

namespace ry {

// "Type": the type of every Type object. Before it is registered the start-up points it at a
// zeroed temporary body (72 bytes: index 0, no prefix, no callbacks) that CreateObject reads as
// the type of the first Type object.
extern TypeObject* g_type_type;
extern TypeObject* g_alloc_type;
extern TypeObject* g_string_utf8_type;
extern TypeObject* g_string_utf16_type;

// Bytes of the temporary "Type" body the bootstrap needs: everything CreateObject and CreateType
// read of a type lies below this offset.
inline constexpr size_t kBootstrapTypeBodySize = 72;

}  // namespace ry
