// The printf-style formatters, in the dialect that docs/formatter.md describes.
//
// Formats come from plugins: %n, positional arguments ("%1$d") and any directive outside the
// dialect make the call fail, and the format is never handed to another printf.
//
// Results, for both forms (counts in characters of the form: bytes or UTF-16 code units):
//   buffer null, count 0: the length the output needs, terminator excluded;
//   otherwise the characters written when the output fits in count, followed by a zero only
//     when there is room for it (an output of exactly count characters is not terminated);
//   -1 when the output was cut: the first count characters are written, with no terminator;
//   -1 when the format is rejected or the output would exceed 0x7fffffff characters: buffer[0]
//     is then 0 (when count > 0);
//   -1 for a null format or a null buffer with a count.
// Nothing is written at or beyond buffer[count].
//
// The argument list is read from its start and left as it was (the caller may pass it again).
// No state and no allocation: any thread may call these.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace platform {

// 8-bit form: the format and the output are 8-bit text (UTF-8 when converted text is involved).
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);

// 16-bit form: the format and the output are UTF-16.
int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args);

}  // namespace platform
