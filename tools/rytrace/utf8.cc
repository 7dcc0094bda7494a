/*
 * Decodes one UTF-8 sequence: the lead byte sets the length and the second byte's bounds, so
 * overlong forms, surrogates and values above 0x10FFFF fail by the second byte.
 */
#include "tools/rytrace/utf8.h"

namespace rytrace {

Utf8Step DecodeUtf8(const uint8_t* s, size_t size) {
  uint8_t b = s[0];
  if (b < 0x80) return {1, true, b};
  // The length and the range of the second byte of each well-formed sequence.
  size_t need;
  uint8_t low = 0x80, high = 0xBF;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};
  }
  size_t j = 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    uint8_t lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
    // The offending byte is not taken: E2 82 41 gives length 2, and the next step starts at 41.
    if (j >= size || s[j] < lo || s[j] > hi) return {j, false, 0};
    cp = (cp << 6) | (s[j] & 0x3F);
  }
  return {j, true, cp};
}

}  // namespace rytrace
