// Appending printf-style formatted text to a string builder.
//
// The formatting language is the platform formatter's (platform/format.h): %n, positional
// arguments and unknown directives are rejected, because formats may come from plugins. Each
// call measures the output, grows the builder at most once to fit it, and formats straight into
// the buffer; both passes read the argument list from its start, so the arguments must not
// change meanwhile. The format and the arguments may be text of the builder itself: a growth
// keeps the old buffer until the writing pass is done. Without a growth the writing pass reads
// that text while it writes behind it, so the output can come out longer than measured
// (StatusFormatInsufficientBuffer).
//
// After any failure the builder's length is unchanged and its text terminated (a growth made
// before the failure stays). One thread at a time per builder, as for every builder operation.
#pragma once

#include <cstdarg>

#include "base/status.h"
#include "strings/string_builder.h"

namespace ry {

// Appends the formatted 8-bit text to a UTF-8 builder. Results: 0; StatusInvalidArgument when
// the formatter rejects the format (builder unchanged); StatusOverflow when the new length
// overflows; the growth's status; StatusFormatInvalidArgument when the free room exceeds the
// formatter's limit of 0x7ffffffe characters; StatusFormatInsufficientBuffer when the writing
// pass does not produce what the measuring pass counted. args is left as it was.
[[nodiscard]] Status AppendFormatUtf8(StringBuilder* builder, const char* format, va_list args);

// The same for a UTF-16 builder and a UTF-16 format; counts are in code units (n characters of
// output add 2n bytes).
[[nodiscard]] Status AppendFormatUtf16(StringBuilder* builder, const char16_t* format,
                                       va_list args);

// Variadic front ends of the two operations above.
[[nodiscard]] Status AppendFormattedUtf8(StringBuilder* builder, const char* format, ...);
[[nodiscard]] Status AppendFormattedUtf16(StringBuilder* builder, const char16_t* format, ...);

}  // namespace ry
