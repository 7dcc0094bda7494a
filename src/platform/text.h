// Text services: conversion between UTF-8 and UTF-16 through the code-page converter calls, and
// the comparison of UTF-16 text ignoring case.
//
// Only CP_UTF8 is supported. Well-formed means what the Unicode standard means; zero bytes and
// zero code units are ordinary characters. Strict mode (MB_ERR_INVALID_CHARS,
// WC_ERR_INVALID_CHARS) fails on ill-formed input; lenient mode (no flags) puts U+FFFD for each
// maximal ill-formed subpart of UTF-8 and for each unpaired surrogate of UTF-16. Results match
// ICU's converters on every input.
//
// No allocation and no state a caller can see (the comparison builds a read-only case table once,
// on first use, thread-safely): any thread may call these. The caller owns every buffer.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t CP_UTF8 = 65001;
inline constexpr uint32_t MB_ERR_INVALID_CHARS = 0x8;
inline constexpr uint32_t WC_ERR_INVALID_CHARS = 0x80;

// Converts in_length bytes of UTF-8 at in (-1: up to and including a terminating zero byte) to
// UTF-16.
//   out_capacity 0: sizing pass; out is not used and may be null; returns the code units the
//     whole conversion needs.
//   out_capacity > 0: conversion pass; writes the code units to out and returns their count.
// Returns 0 on failure with the last error set:
//   ERROR_INVALID_PARAMETER   code page other than CP_UTF8, null in, in_length 0 or below -1,
//                             negative out_capacity, null out with a capacity, or out overlapping
//                             in;
//   ERROR_INVALID_FLAGS       a flag other than MB_ERR_INVALID_CHARS;
//   ERROR_NO_UNICODE_TRANSLATION  ill-formed input in strict mode;
//   ERROR_INSUFFICIENT_BUFFER the output needs more than out_capacity units; out then holds a
//                             prefix of whole characters and nothing beyond out_capacity is
//                             written;
//   ERROR_ARITHMETIC_OVERFLOW the count does not fit the 32-bit result (only with in_length -1).
// On success the last error is left as it was.
int32_t MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* in, int32_t in_length,
                            char16_t* out, int32_t out_capacity);

// The mirror: in_length UTF-16 code units at in (-1: up to and including a terminating zero
// unit) to UTF-8 bytes, with the same passes and failures (the flag is WC_ERR_INVALID_CHARS;
// ERROR_ARITHMETIC_OVERFLOW when the bytes needed exceed 0x7fffffff).
int32_t WideCharToMultiByte(uint32_t code_page, uint32_t flags, const char16_t* in,
                            int32_t in_length, char* out, int32_t out_capacity);

inline constexpr uint32_t NORM_IGNORECASE = 0x1;
inline constexpr int32_t CSTR_LESS_THAN = 1;
inline constexpr int32_t CSTR_EQUAL = 2;
inline constexpr int32_t CSTR_GREATER_THAN = 3;

// Compares a_length UTF-16 code units at a with b_length units at b (-1: up to, not including, a
// terminating zero unit) ignoring case: each sequence is read as code points (an unpaired
// surrogate is a code point of its own), each code point is replaced by its simple case folding,
// and the two folded sequences are compared in code point order. Simple case folding keeps the
// number of UTF-16 units of every code point, so two texts can be equal only when they have the
// same number of units.
//   locale_name must be the invariant locale (an empty string); flags must be NORM_IGNORECASE,
//   the only comparison this layer offers; version_information and reserved must be null and
//   param is ignored.
// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN; 0 on failure with the last error set:
//   ERROR_INVALID_FLAGS       flags other than NORM_IGNORECASE;
//   ERROR_INVALID_PARAMETER   a locale other than the invariant one (or none), a null string, a
//                             length below -1, or a non-null version_information or reserved.
// On success the last error is left as it was.
int32_t CompareStringEx(const char16_t* locale_name, uint32_t flags, const char16_t* a,
                        int32_t a_length, const char16_t* b, int32_t b_length,
                        void* version_information, void* reserved, intptr_t param);

}  // namespace platform
