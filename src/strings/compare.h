// Equality of texts, exactly (byte for byte) or ignoring case, in UTF-8 and UTF-16.
//
// Ignoring case, two texts are equal when their UTF-16 forms have the same number n of code
// units and the platform's comparison (CompareStringEx, invariant locale, NORM_IGNORECASE) finds
// the two sequences of n units equal. The UTF-8 variant converts both texts strictly to UTF-16
// first, so ill-formed UTF-8 is never equal to anything ignoring case.
//
// Results only, no Status: a failure (a text that does not convert, more than 0x7fffffff code
// units) is traced and reads as "not equal". No shared state: any thread may call these; they
// read caller-owned text, and the UTF-8 variant frees its temporary objects before it returns.
#pragma once

#include <cstdint>

#include "base/string_span.h"

namespace ry {

// The most code units one comparison ignoring case takes.
inline constexpr uint64_t kMaxCompareUnits = 0x7fffffff;

// The one equality ignoring case of every case-insensitive operation: true when the units code
// units at a and at b are equal ignoring case. More than kMaxCompareUnits units: trace
// EncodingCompareTooLong, false. Units that decide the result on their own (identical units,
// two ASCII letters, a unit of a script without case) are compared here; only what is left
// goes to the platform, whose answer is the same.
bool EqualIgnoringCaseUtf16(const char16_t* a, const char16_t* b, uint64_t units);

// 1 when a and b are equal, else 0. ignore_case 0 compares bytes; any other value ignores case.
// Texts of different byte lengths are never equal, also when their characters are case pairs
// of different encoded sizes. Ignoring case, the UTF-8 texts are converted under tag "SA09";
// a conversion that fails is traced (EncodingEqualFirstConvertFailed or
// EncodingEqualSecondConvertFailed) and gives 0. Two ASCII texts need no conversion.
uint32_t EqualStringsUtf8(const StringSpan* a, const StringSpan* b, uint32_t ignore_case);

// The same for UTF-16 text (even byte lengths), compared in place.
uint32_t EqualStringsUtf16(const StringSpan* a, const StringSpan* b, uint32_t ignore_case);

}  // namespace ry
