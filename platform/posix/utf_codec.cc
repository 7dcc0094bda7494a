#include "platform/posix/utf_codec.h"

namespace platform::utf {
namespace {

// Length of the well-formed sequence starting at in[i], or, when ill-formed, the negated length
// of its maximal ill-formed subpart (at least 1). Sets *cp for a well-formed sequence.
inline long DecodeOne(const uint8_t* in, size_t length, size_t i, uint32_t* cp) {
  uint8_t b0 = in[i];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= length) return -static_cast<long>(k);
    uint8_t b = in[i + k];
    if (b < lo || b > hi) return -static_cast<long>(k);
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return static_cast<long>(k);
}

template <typename Unit>
inline bool Put(Unit* out, size_t capacity, size_t* units, Unit value, bool* overflow) {
  if (out != nullptr) {
    if (*units >= capacity) {
      *overflow = true;
      return false;
    }
    out[*units] = value;
  }
  ++*units;
  return true;
}

}  // namespace

Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict) {
  Result r{0, false, false};
  size_t i = 0;
  while (i < length) {
    uint32_t cp = 0;
    long n = DecodeOne(in, length, i, &cp);
    if (n < 0) {
      r.ill_formed = true;
      if (strict) return r;
      if (!Put<char16_t>(out, capacity, &r.units, 0xFFFD, &r.overflow)) return r;
      i += static_cast<size_t>(-n);
      continue;
    }
    i += static_cast<size_t>(n);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      if (out != nullptr && r.units + 2 > capacity) {
        r.overflow = true;
        return r;
      }
      Put<char16_t>(out, capacity, &r.units, static_cast<char16_t>(0xD800 + (cp >> 10)),
                    &r.overflow);
      Put<char16_t>(out, capacity, &r.units, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)),
                    &r.overflow);
    } else if (!Put<char16_t>(out, capacity, &r.units, static_cast<char16_t>(cp), &r.overflow)) {
      return r;
    }
  }
  return r;
}

Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity,
                   bool strict) {
  Result r{0, false, false};
  for (size_t i = 0; i < length; ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        r.ill_formed = true;
        if (strict) return r;
        cp = 0xFFFD;
      }
    }
    uint8_t bytes[4];
    size_t n;
    if (cp < 0x80) {
      bytes[0] = static_cast<uint8_t>(cp);
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (out != nullptr && r.units + n > capacity) {
      r.overflow = true;
      return r;
    }
    for (size_t k = 0; k < n; ++k) Put<uint8_t>(out, capacity, &r.units, bytes[k], &r.overflow);
  }
  return r;
}

}  // namespace platform::utf
