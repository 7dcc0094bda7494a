// Internal to the POSIX backend: UTF-8 <-> UTF-16 transcoding with the Unicode standard's
// well-formedness rules. Lenient mode puts U+FFFD for each maximal ill-formed subpart; strict
// mode stops at the first ill-formed sequence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::utf {

// Result of a transcoding pass: units produced (or needed, when out is null), whether the input
// was ill-formed (strict mode stops there), and whether out was too small.
struct Result {
  size_t units;
  bool ill_formed;
  bool overflow;
};

// out may be null: then nothing is written and units is the size needed. Otherwise at most
// capacity units are written; overflow is set when more were needed.
Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict);
Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict);

}  // namespace platform::utf
