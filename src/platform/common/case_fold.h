// Internal to the POSIX backend: the simple case folding of a code point (one code point to one,
// Unicode's CaseFolding.txt statuses C and S), from a table compiled in at build time.
//
// The table is constant data: any thread may call, nothing is allocated, nothing can fail.
#pragma once

#include <cstdint>

namespace platform {

// The simple case folding of code point c; c itself when it has none, and for every value that
// is not a code point (surrogates and values above U+10FFFF included).
uint32_t SimpleCaseFold(uint32_t c);

}  // namespace platform
