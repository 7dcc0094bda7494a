// Search for a pattern inside a text, first or last occurrence, exactly or ignoring case, in
// UTF-8 (byte offsets) and UTF-16 (code-unit indexes).
//
// Positions are u64; kNotFound (all bits set) means absent. An empty pattern is found at the
// start (first) or just past the end (last). Exact UTF-8 matches are byte matches and may start
// inside a multi-byte character. Ignoring case, UTF-8 text and pattern are converted strictly
// to UTF-16 under tag "SA10" (freed before return), searched as UTF-16 and the position found
// is translated back into a byte offset; a text or pattern that does not convert is traced and
// gives kNotFound. UTF-16 lengths are read rounded down to whole code units.
//
// Results only, no Status; failures are traced. No shared state: any thread may call these.
#pragma once

#include <cstdint>

#include "base/string_span.h"

namespace ry {

inline constexpr uint64_t kNotFound = ~uint64_t{0};

uint64_t FindStringUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case);
uint64_t FindStringUtf16(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case);
uint64_t FindLastStringUtf8(const StringSpan* text, const StringSpan* pattern,
                            uint32_t ignore_case);
uint64_t FindLastStringUtf16(const StringSpan* text, const StringSpan* pattern,
                             uint32_t ignore_case);

// A UTF-8 match as byte offsets into the text: [start, end). Ignoring case the match may be
// longer or shorter than the pattern (U+212A KELVIN SIGN, three bytes, matches "k").
struct Utf8Match {
  uint64_t start;
  uint64_t end;
};

// FindStringUtf8 and FindLastStringUtf8, with the same results and traces, that also tell
// where the match ends. False when absent (*match is then {kNotFound, kNotFound}).
bool FindMatchUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                   Utf8Match* match);
bool FindLastMatchUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                       Utf8Match* match);

}  // namespace ry
