// Replacement: a text rewritten by a table of rules (pattern, replacement, case flag) in one
// pass from left to right, into a new string object of the operation's kind.
//
// At each position the rules are tried in table order and the first whose pattern matches there
// is taken: its replacement is appended and the scan goes on behind the matched pattern in the
// input (replacements are never scanned again). A rule with an empty pattern never matches.
// Unmatched text is copied in runs. Exact rules compare bytes; ignoring case, a UTF-8 rule
// matches a window of exactly its pattern's byte length that is equal to it by EqualStringsUtf8
// (a window that is not well-formed UTF-8 is traced and does not match), a UTF-16 rule one of
// its pattern's length by EqualIgnoringCaseUtf16. UTF-16 patterns are read rounded down to
// whole code units.
//
// The result is the buffer of the builder that made it, created under the caller's tag, at
// first as large as the text (at least 10 bytes): a pass that does not lengthen the text never
// grows it. The caller owns the result. On failure *out is null, nothing is kept, the step is
// traced and its status returned (the builder's: StatusOverflow, StatusInvalidArgument,
// StatusOutOfMemory; StatusOverflow, traced, for a UTF-16 text ending with an odd byte).
//
// The context value is not used. Rules and texts are only read, for the length of the call. Any
// thread may call these.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "plugin-api/ry_strings.h"
#include "runtime/alloc_tag.h"
#include "strings/string_object.h"

namespace ry {

using ReplacementRule = RyReplacementRule;

[[nodiscard]] Status ReplaceStringsUtf8(void* context, const StringSpan* text,
                                        const ReplacementRule* rules, uint32_t count,
                                        StringObject** out, AllocTag tag);
[[nodiscard]] Status ReplaceStringsUtf16(void* context, const StringSpan* text,
                                         const ReplacementRule* rules, uint32_t count,
                                         StringObject** out, AllocTag tag);

// One rule built from the arguments, run as a table of one.
[[nodiscard]] Status ReplaceStringUtf8(void* context, const StringSpan* text, uint32_t ignore_case,
                                       const StringSpan* pattern, const StringSpan* replacement,
                                       StringObject** out, AllocTag tag);
[[nodiscard]] Status ReplaceStringUtf16(void* context, const StringSpan* text, uint32_t ignore_case,
                                        const StringSpan* pattern, const StringSpan* replacement,
                                        StringObject** out, AllocTag tag);

}  // namespace ry
