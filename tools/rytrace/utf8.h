// UTF-8 decoding for the text rytrace shows: one step at a time, with the maximal ill-formed
// subpart of a bad sequence (Unicode table 3-7), so that callers can replace or escape it.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rytrace {

struct Utf8Step {
  size_t length;        // bytes taken, at least 1 while size is not 0
  bool well_formed;     // false: those bytes are one ill-formed subpart
  uint32_t code_point;  // when well_formed
};

// The sequence that starts text (size > 0).
Utf8Step DecodeUtf8(const uint8_t* text, size_t size);

// Whether a terminal takes the code point as a control: C0, DEL or C1.
inline bool IsControl(uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

}  // namespace rytrace
