// Splitting a text at the first or last occurrence of a separator, exactly or ignoring case
// (the searches of strings/search.h), in UTF-8 and UTF-16.
//
// head receives the text before the separator and tail the text after it; both point into the
// caller's text, nothing is copied or owned, and either may be null. The inputs are read before
// the outputs are written, so tail (or head) may be the very span being split, as in a loop that
// splits the rest again. Ignoring case, the tail begins behind the match as it stands in the
// text, which may be longer or shorter than the separator.
//
// On every failure both fields of each given output are 0, except a tail whose end fell beyond
// the text (length all ones, pointer null). Results: 0; StatusInvalidArgument for an empty
// separator; StatusNotFound when it is absent (neither traced); StatusOverflow when the
// separator's end cannot be placed in the text (traced). Any thread may call these.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"

namespace ry {

[[nodiscard]] Status SplitAtFirstUtf8(const StringSpan* text, const StringSpan* separator,
                                      uint32_t ignore_case, StringSpan* head, StringSpan* tail);
[[nodiscard]] Status SplitAtLastUtf8(const StringSpan* text, const StringSpan* separator,
                                     uint32_t ignore_case, StringSpan* head, StringSpan* tail);

// Lengths in bytes as for every span; positions found in code units. Odd lengths are read
// rounded down to whole code units.
[[nodiscard]] Status SplitAtFirstUtf16(const StringSpan* text, const StringSpan* separator,
                                       uint32_t ignore_case, StringSpan* head, StringSpan* tail);
[[nodiscard]] Status SplitAtLastUtf16(const StringSpan* text, const StringSpan* separator,
                                      uint32_t ignore_case, StringSpan* head, StringSpan* tail);

}  // namespace ry
