// Internal to the platform layer: UTF-8 <-> UTF-16 transcoding with the Unicode standard's
// well-formedness rules. Lenient mode puts U+FFFD for each maximal ill-formed subpart (the
// practice ICU follows); strict mode stops at the first ill-formed sequence.
//
// No allocation: any thread may call any function. The vector paths are chosen once, on first
// use, by what the processor supports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/utf.h"

namespace platform::utf {

// Result of a transcoding pass.
struct Result {
  size_t units;     // units written, or needed for all of the input when out is null
  size_t consumed;  // input units read to produce them
  bool ill_formed;  // the input held an ill-formed sequence (strict mode stopped at it)
  bool overflow;    // out was too small; the output holds whole characters only
};

// out may be null: then nothing is written and units is the size the whole input needs.
// Otherwise at most capacity units are written, never a part of a character, and nothing is
// written beyond the units reported; overflow is set when more were needed.
Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict);
Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict);

}  // namespace platform::utf
