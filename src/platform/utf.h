// One character at a time in UTF-8 and UTF-16, with the Unicode standard's well-formedness
// rules: an ill-formed sequence is taken as its maximal ill-formed subpart (the practice ICU
// follows), so that callers can replace or escape it. Pure functions of their arguments; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::utf {

// One decoded character: its code point (U+FFFD for an ill-formed subpart) and the input units
// it took (at least 1).
struct Decoded {
  uint32_t code_point;
  uint32_t length;
  bool ill_formed;
};

// Decodes the character at in[0] (length >= 1). A unit is read only when the ones before it can
// still begin a well-formed character, so a zero unit ends any sequence: zero-terminated text
// may be passed with length SIZE_MAX.
Decoded DecodeUtf8(const uint8_t* in, size_t length);
Decoded DecodeUtf16(const char16_t* in, size_t length);

// Encodes a code point (below 0x110000, not a surrogate); returns the units written: up to 4
// bytes, or up to 2 code units.
uint32_t EncodeUtf8(uint32_t code_point, uint8_t* out);
uint32_t EncodeUtf16(uint32_t code_point, char16_t* out);

// Units the encoding of code_point takes.
inline constexpr uint32_t Utf8Length(uint32_t code_point) {
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}
inline constexpr uint32_t Utf16Length(uint32_t code_point) {
  return code_point < 0x10000 ? 1 : 2;
}

}  // namespace platform::utf
