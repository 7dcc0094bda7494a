// The transcoding implementations the platform chooses among, for tests that hold each to the
// same results: the portable one, SSE2 (x86-64's baseline) and SSSE3's byte shuffles. The
// fastest one available is the one chosen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/utf_codec.h"

namespace platform::utf {

enum class Path { kPortable, kSse2, kSsse3 };
bool PathAvailable(Path path);
// REQUIRES: PathAvailable(path).
Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict,
                   Path path);
Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict,
                   Path path);

}  // namespace platform::utf
