// Internal to the POSIX backend: UTF-8 <-> UTF-16 transcoding with the Unicode standard's
// well-formedness rules. Lenient mode puts U+FFFD for each maximal ill-formed subpart (the
// practice ICU follows); strict mode stops at the first ill-formed sequence.
//
// No allocation: any thread may call any function. The vector paths are chosen once, on first
// use, by what the processor supports.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The implementations the calls above choose among, for tests that hold each to the same
// results: the portable one, SSE2 (x86-64's baseline) and SSSE3's byte shuffles. The fastest one
// available is the one chosen.
enum class Path { kPortable, kSse2, kSsse3 };
bool PathAvailable(Path path);
// REQUIRES: PathAvailable(path).
Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict,
                   Path path);
Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict,
                   Path path);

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
