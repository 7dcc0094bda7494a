// Splitting the process command line into UTF-16 string objects, one per argument.
//
// Quoting rules: blanks and tabs outside double quotes separate arguments; a double quote
// toggles quoting; a run of n backslashes before a double quote gives n / 2 backslashes, and
// for odd n the quote itself as a character; backslashes before anything else stay as they are.
// The first token (the program path) follows the same rules. Runs on any thread once the
// runtime has started.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "strings/string_object.h"

namespace ry {

// Splits text (UTF-16, text->length bytes, not NUL-scanned; a trailing odd byte is ignored) into
// "StringUTF16" objects created under tag "SA08".
//   array: capacity entries, zeroed first, then filled in order; each filled entry holds one
//     strong reference for the caller. With a null array nothing is filled and capacity counts
//     as 0 (the count pass).
//   *count: the number of arguments in text.
// Results:
//   0                      every argument fitted; the first *count entries are filled;
//   StatusBufferTooSmall   more arguments than capacity; *count is the number needed, the first
//                          capacity entries are filled and the other strings were released;
//   a builder's failure    *count is 0 and every entry filled has been released again (the
//                          entries themselves are left as they were); StatusOverflow for a
//                          text of 2^32 arguments or more, likewise.
// An empty text, or one of blanks and tabs only, gives 0 arguments and the result 0.
[[nodiscard]] Status SplitCommandLine(const StringSpan* text, StringObject** array,
                                      uint32_t capacity, uint32_t* count);

}  // namespace ry
