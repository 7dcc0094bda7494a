// Internal to the POSIX backend: reads a VS_VERSIONINFO tree held in a span of bytes.
//
// Each node: u16 wLength (bytes of the node, children included), u16 wValueLength (characters
// for a text value, bytes for a binary one), u16 wType (1 text, 0 binary), the key as UTF-16 with
// a terminating 0, padding to 32 bits, the value, padding to 32 bits, the children. Offsets are
// aligned relative to the start of the span.
//
// Any input is safe: every length and offset is checked against the span, so nothing outside
// [data, data + size) is read and a malformed tree fails. No state, no allocation: any thread may
// call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::verinfo {

// Deepest nesting accepted; a version tree has four levels (root, StringFileInfo, table, string).
inline constexpr int kMaxDepth = 16;

// The value a query found.
struct Value {
  const uint8_t* data;  // within the span; for an empty text value, a static empty string
  uint32_t length;      // wValueLength: characters for text (terminator included), bytes for binary
  bool text;            // wType 1
};

// True when the whole tree is well formed: the root key is "VS_VERSION_INFO" and fits the span;
// every node's wLength covers its header and key and lies within its parent (an odd length is
// fine: a binary value may have an odd size); every key ends with a 0 within its node; every value
// lies within its node, and a non-empty text value holds a 16-bit 0; wType is 0 or 1; children nest
// at most kMaxDepth deep.
bool IsWellFormed(const uint8_t* data, size_t size);

// Looks up sub_block (keys separated by backslashes, ASCII case-insensitive; an empty path is the
// root). Returns 0 and sets *out, or ERROR_INVALID_DATA when the tree is not well formed, or
// ERROR_RESOURCE_TYPE_NOT_FOUND when no node has that path. *out is cleared first.
uint32_t QueryValue(const uint8_t* data, size_t size, const char16_t* sub_block, Value* out);

}  // namespace platform::verinfo
