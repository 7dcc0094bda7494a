// Sanitizing: a text made well-formed, after an optional table of replacement rules, into a new
// string object of the operation's kind.
//
// The rules run first (ReplaceStringsUtf8/16); the result is then made well-formed as a lenient
// conversion to the other encoding and back would make it: each maximal ill-formed subpart of
// UTF-8 becomes U+FFFD (bytes EF BF BD), each unpaired surrogate of UTF-16 becomes U+FFFD, and an
// odd last byte of a UTF-16 text is dropped before anything else. Text that is well-formed
// already comes out unchanged and is copied once.
//
// The result is created under the caller's tag and owned by the caller. On failure *out is
// null, nothing is kept, the failing step is traced and its status returned (the replacement's
// or a conversion's). The context value is not used; any thread may call these.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "runtime/alloc_tag.h"
#include "strings/replace.h"
#include "strings/string_object.h"

namespace ry {

// rules may be null for none (count is then not read).
[[nodiscard]] Status SanitizeStringUtf8(void* context, const StringSpan* text,
                                        const ReplacementRule* rules, uint32_t count,
                                        StringObject** out, AllocTag tag);
[[nodiscard]] Status SanitizeStringUtf16(void* context, const StringSpan* text,
                                         const ReplacementRule* rules, uint32_t count,
                                         StringObject** out, AllocTag tag);

}  // namespace ry
