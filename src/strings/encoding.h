// Conversion between UTF-8 and UTF-16 string objects, and well-formedness tests.
//
// Mode flags: bit 0 clear is strict (ill-formed input is an error), bit 0 set is lenient (each
// maximal ill-formed subpart of UTF-8, and each unpaired surrogate of UTF-16, becomes U+FFFD);
// the other bits are ignored. A UTF-16 source is read as length / 2 code units: a trailing odd
// byte is ignored. Sources are limited to 0x7fffffff bytes (UTF-8) or code units (UTF-16).
//
// A conversion allocates exactly once, at the size its sizing pass found, and converts straight
// into the new object. No shared state: any thread may call these.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "runtime/alloc_tag.h"
#include "strings/string_object.h"

namespace ry {

inline constexpr uint32_t kConvertLenient = 1;

// Converts UTF-8 source into a new "StringUTF16" object created under tag, owned by the caller.
// On failure *out is null and nothing is kept; the result is StatusOverflow (source too long),
// StatusFromWin32Error of the converter's error (0x8300080000000459 for ill-formed input in
// strict mode), the creation's status, or StatusUnexpectedResult when the two passes disagree.
[[nodiscard]] Status ConvertUtf8ToUtf16(uint32_t flags, const StringSpan* source,
                                        StringObject** out, AllocTag tag);

// The mirror: UTF-16 source into a new "StringUTF8" object. An unpaired surrogate fails in
// strict mode.
[[nodiscard]] Status ConvertUtf16ToUtf8(uint32_t flags, const StringSpan* source,
                                        StringObject** out, AllocTag tag);

// 1 when text is well-formed UTF-8 (empty included; zero bytes are characters), else 0; a text
// above 0x7fffffff bytes is traced and judged 0.
uint32_t ValidateUtf8(const StringSpan* text);

// 1 when the length / 2 code units of text are well-formed UTF-16, else 0; above 0x7fffffff
// code units: traced, 0.
uint32_t ValidateUtf16(const StringSpan* text);

}  // namespace ry
