#include "platform/posix/utf_codec.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define RY_UTF_SSE2 1
#else
#define RY_UTF_SSE2 0
#endif

namespace platform::utf {
namespace {

// Bounds of the second byte of a three-byte sequence, by the lead's low four bits: after E0 at
// least A0 (no overlong forms), after ED at most 9F (no surrogates).
constexpr uint8_t kLow3[16] = {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                               0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
constexpr uint8_t kHigh3[16] = {0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF,
                                0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0x9F, 0xBF, 0xBF};
// Of a four-byte sequence, by lead - F0: after F0 at least 90, after F4 at most 8F.
constexpr uint8_t kLow4[5] = {0x90, 0x80, 0x80, 0x80, 0x80};
constexpr uint8_t kHigh4[5] = {0xBF, 0xBF, 0xBF, 0xBF, 0x8F};

inline Result Stop(size_t units, size_t consumed, bool ill_formed, bool overflow) {
  return Result{units, consumed, ill_formed, overflow};
}

// Where a pass stands: input units read, output units made, whether ill-formed input was seen.
struct Cursor {
  size_t i = 0;
  size_t u = 0;
  bool ill = false;
};

#if RY_UTF_SSE2
inline __m128i Load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
// Unsigned a >= c for each byte.
inline __m128i AtLeast(__m128i a, uint8_t c) {
  return _mm_cmpeq_epi8(_mm_max_epu8(a, _mm_set1_epi8(static_cast<char>(c))), a);
}
inline __m128i Equal(__m128i a, uint8_t c) {
  return _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(c)));
}
inline __m128i MaskedEqual(__m128i a, uint8_t mask, uint8_t c) {
  return Equal(_mm_and_si128(a, _mm_set1_epi8(static_cast<char>(mask))), c);
}
// True when the 16 units at p are all below U+0080.
inline bool Ascii16(const char16_t* p, __m128i* a, __m128i* b) {
  *a = Load(p);
  *b = Load(p + 8);
  const __m128i high = _mm_and_si128(_mm_or_si128(*a, *b), _mm_set1_epi16(-128));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

// Encodes 8 units when each takes three bytes (U+0800 to U+FFFF, no surrogate) and returns
// true; otherwise writes nothing and returns false.
inline bool Encode3ByteBlock(const char16_t* in, uint8_t* out) {
  const __m128i a = Load(in);
  const __m128i top5 = _mm_and_si128(a, _mm_set1_epi16(static_cast<short>(0xF800)));
  const __m128i below_800 = _mm_cmpeq_epi16(top5, _mm_setzero_si128());
  const __m128i surrogate = _mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)));
  if (_mm_movemask_epi8(_mm_or_si128(below_800, surrogate)) != 0) return false;
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i b0 = _mm_or_si128(_mm_srli_epi16(a, 12), _mm_set1_epi16(0xE0));
  const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(a, 6), low6), _mm_set1_epi16(0x80));
  const __m128i b2 = _mm_or_si128(_mm_and_si128(a, low6), _mm_set1_epi16(0x80));
  const __m128i b01 = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
  // Each unit's three bytes in the low bytes of a 32-bit word; each word is stored three bytes
  // after the one before, which writes over its zero fourth byte.
  const __m128i w03 = _mm_unpacklo_epi16(b01, b2);
  const __m128i w47 = _mm_unpackhi_epi16(b01, b2);
  const auto q0 = static_cast<uint64_t>(_mm_cvtsi128_si64(w03));
  const auto q1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(w03, w03)));
  const auto q2 = static_cast<uint64_t>(_mm_cvtsi128_si64(w47));
  const auto q3 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(w47, w47)));
  const uint32_t words[8] = {static_cast<uint32_t>(q0), static_cast<uint32_t>(q0 >> 32),
                             static_cast<uint32_t>(q1), static_cast<uint32_t>(q1 >> 32),
                             static_cast<uint32_t>(q2), static_cast<uint32_t>(q2 >> 32),
                             static_cast<uint32_t>(q3), static_cast<uint32_t>(q3 >> 32)};
  for (unsigned k = 0; k < 7; ++k) std::memcpy(out + 3 * k, &words[k], 4);
  std::memcpy(out + 21, &words[7], 3);
  return true;
}
#endif

// How a stretch of characters is taken: kWrite stores the output (else it is only counted);
// kRegion means the caller has made sure that, for every position up to stop, 16 input units
// can be read and 16 output units (48 bytes for UTF-8) can be written, so that no bound is
// checked.
//
// UTF-8 to UTF-16 one character at a time, from c->i until stop (or at least stop, without
// kRegion): a run of eight ASCII bytes or more goes a block at a time, a complete well-formed
// sequence takes the short way, and anything else goes through DecodeUtf8 for its maximal
// ill-formed subpart. Returns false when the pass ends here (strict mode met ill-formed input,
// or the output is full) with *r its result; otherwise updates *c.
template <bool kWrite, bool kRegion>
bool Utf8Steps(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict,
               size_t stop, Cursor* c, Result* r) {
  size_t i = c->i;
  size_t u = c->u;
  bool ill = c->ill;
  // A run found shorter than a block is not looked at in blocks again before this.
  size_t no_block_before = 0;
  // Whether n units (at most 16) can be read and written from here.
  const auto fits = [&](size_t n) {
    return kRegion ? i <= stop : length - i >= n && (!kWrite || capacity - u >= n);
  };
  while (kRegion ? i <= stop : i < stop) {
    const uint32_t b0 = in[i];
    if (b0 < 0x80) {
      if (i >= no_block_before && fits(8)) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if ((w & 0x8080808080808080ull) != 0) {
          no_block_before = i + 16;
        } else {
#if RY_UTF_SSE2
          if (kWrite) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
            Store(out + u, _mm_unpacklo_epi8(v, _mm_setzero_si128()));
          }
          i += 8;
          u += 8;
          while (fits(16)) {
            const __m128i v = Load(in + i);
            if (_mm_movemask_epi8(v) != 0) {
              no_block_before = i + 16;
              break;
            }
            if (kWrite) {
              const __m128i zero = _mm_setzero_si128();
              Store(out + u, _mm_unpacklo_epi8(v, zero));
              Store(out + u + 8, _mm_unpackhi_epi8(v, zero));
            }
            i += 16;
            u += 16;
          }
#else
          for (unsigned k = 0; kWrite && k < 8; ++k) out[u + k] = in[i + k];
          i += 8;
          u += 8;
#endif
          continue;
        }
      }
      if (kWrite) {
        if (!kRegion && u >= capacity) goto full;
        out[u] = static_cast<char16_t>(b0);
      }
      u += 1;
      i += 1;
      continue;
    }
    if (kRegion || length - i >= 2) {
      const uint32_t t1 = in[i + 1] ^ 0x80u;
      const size_t left = kRegion ? 4 : length - i;
      if (b0 < 0xE0) {
        if (b0 >= 0xC2 && t1 < 0x40) {
          if (kWrite) {
            if (!kRegion && u >= capacity) goto full;
            out[u] = static_cast<char16_t>(((b0 & 0x1F) << 6) | t1);
          }
          u += 1;
          i += 2;
          continue;
        }
      } else if (b0 < 0xF0) {
        if (left < 3) goto general;
        const uint32_t t2 = in[i + 2] ^ 0x80u;
        const uint32_t cp = ((b0 & 0x0F) << 12) | (t1 << 6) | t2;
        // Not overlong, not a surrogate.
        if ((t1 | t2) < 0x40 && cp >= 0x800 && cp - 0xD800 >= 0x800) {
          if (kWrite) {
            if (!kRegion && u >= capacity) goto full;
            out[u] = static_cast<char16_t>(cp);
          }
          u += 1;
          i += 3;
          continue;
        }
      } else {
        if (left < 4) goto general;
        const uint32_t t2 = in[i + 2] ^ 0x80u;
        const uint32_t t3 = in[i + 3] ^ 0x80u;
        const uint32_t cp = ((b0 & 0x07) << 18) | (t1 << 12) | (t2 << 6) | t3;
        // A lead of F0 to F4, not overlong, not beyond U+10FFFF.
        if (b0 < 0xF5 && (t1 | t2 | t3) < 0x40 && cp - 0x10000 < 0x100000) {
          if (kWrite) {
            if (!kRegion && capacity - u < 2) goto full;
            out[u] = static_cast<char16_t>(0xD7C0 + (cp >> 10));
            out[u + 1] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
          }
          u += 2;
          i += 4;
          continue;
        }
      }
    }
  general : {
    // Ill-formed, or too near the end for the short way.
    const Decoded d = DecodeUtf8(in + i, length - i);
    if (d.ill_formed) {
      ill = true;
      if (strict) {
        *r = Stop(u, i, true, false);
        return false;
      }
    }
    const size_t n = Utf16Length(d.code_point);
    if (kWrite) {
      if (!kRegion && capacity - u < n) goto full;
      EncodeUtf16(d.code_point, out + u);
    }
    u += n;
    i += d.length;
  }
  }
  c->i = i;
  c->u = u;
  c->ill = ill;
  return true;
full:
  *r = Stop(u, i, ill, true);
  return false;
}

// Counts the UTF-8 bytes of UTF-16 one character at a time, from c->i until at least stop.
// Returns false when strict mode meets an unpaired surrogate, with *r the result.
bool Utf16Count(const char16_t* in, size_t length, bool strict, size_t stop, Cursor* c, Result* r) {
  size_t i = c->i;
  size_t u = c->u;
  while (i < stop) {
    const uint32_t unit = in[i];
    if ((unit & 0xF800) != 0xD800) {
      u += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      i += 1;
    } else if (unit <= 0xDBFF && length - i >= 2 && (in[i + 1] & 0xFC00) == 0xDC00) {
      u += 4;
      i += 2;
    } else {
      c->ill = true;
      if (strict) {
        *r = Stop(u, i, true, false);
        return false;
      }
      u += 3;
      i += 1;
    }
  }
  c->i = i;
  c->u = u;
  return true;
}

#if RY_UTF_SSE2
// A stretch of well-formed text found by a run check: it ends at a character boundary.
struct Run {
  size_t end;
  size_t units;  // units of the other encoding it makes
};

// Sum of the sixteen 8-bit lanes.
inline size_t SumBytes(__m128i v) {
  const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(s)) + static_cast<size_t>(_mm_extract_epi16(s, 4));
}

// Checks UTF-8 in blocks of 16 bytes from in[start] (a character boundary) while a block fits
// below limit, stopping before a block that holds an ill-formed sequence, and counts the UTF-16
// units of the checked text. A sequence is well-formed when exactly the bytes its lead asks for
// are continuation bytes and no lead or second byte is out of range. What a block asks of the
// next is carried over, so the blocks do not wait on each other's results; blocks without three-
// or four-byte leads skip the checks that only those need.
inline Run CheckUtf8Run(const uint8_t* in, size_t start, size_t limit) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = start;
  __m128i prev = zero;     // the block before
  __m128i carry = zero;    // the continuation bytes the block before asks of this one
  unsigned prev_tail = 0;  // the block before ends with a lead: bit 0 of E0 or above, bit 1 F0
  __m128i continuations = zero;  // by lane, in the last 255 blocks at most
  __m128i leads4 = zero;
  unsigned blocks = 0;
  size_t counted = 0;  // four-byte leads less continuation bytes, of the blocks already summed
  while (limit - i >= 16) {
    const __m128i v = Load(in + i);
    if (_mm_movemask_epi8(_mm_or_si128(v, carry)) == 0) {
      prev = v;
      prev_tail = 0;
      i += 16;
      continue;
    }
    // Continuation bytes are the signed bytes below -64.
    const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i lead2 = AtLeast(v, 0xC0);
    const __m128i lead3 = AtLeast(v, 0xE0);
    const auto m3 = static_cast<unsigned>(_mm_movemask_epi8(lead3));
    unsigned m4 = 0;
    __m128i lead4 = zero;
    __m128i expected = _mm_or_si128(_mm_slli_si128(lead2, 1), carry);
    __m128i next_carry = _mm_srli_si128(lead2, 15);
    __m128i error = MaskedEqual(v, 0xFE, 0xC0);  // C0, C1: overlong leads
    if ((m3 | (prev_tail & 1)) != 0) {
      const __m128i p1 = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(prev, 15));
      const __m128i a0_bf = MaskedEqual(v, 0x20, 0x20);  // as a second byte
      expected = _mm_or_si128(expected, _mm_slli_si128(lead3, 2));
      next_carry = _mm_or_si128(next_carry, _mm_srli_si128(lead3, 14));
      error = _mm_or_si128(error, _mm_andnot_si128(a0_bf, Equal(p1, 0xE0)));  // overlong
      error = _mm_or_si128(error, _mm_and_si128(a0_bf, Equal(p1, 0xED)));     // surrogate
      lead4 = AtLeast(v, 0xF0);
      m4 = static_cast<unsigned>(_mm_movemask_epi8(lead4));
      if ((m4 | (prev_tail & 2)) != 0) {
        const __m128i _80_8f = MaskedEqual(v, 0x30, 0x00);
        expected = _mm_or_si128(expected, _mm_slli_si128(lead4, 3));
        next_carry = _mm_or_si128(next_carry, _mm_srli_si128(lead4, 13));
        error = _mm_or_si128(error, AtLeast(v, 0xF5));                           // beyond U+10FFFF
        error = _mm_or_si128(error, _mm_and_si128(_80_8f, Equal(p1, 0xF0)));     // overlong
        error = _mm_or_si128(error, _mm_andnot_si128(_80_8f, Equal(p1, 0xF4)));  // too large
      }
    }
    error = _mm_or_si128(error, _mm_xor_si128(expected, continuation));
    if (_mm_movemask_epi8(error) != 0) break;
    // Every byte but a continuation begins a character; a four-byte one makes two units.
    continuations = _mm_sub_epi8(continuations, continuation);
    leads4 = _mm_sub_epi8(leads4, lead4);
    if (++blocks == 255) {
      counted += SumBytes(leads4) - SumBytes(continuations);
      continuations = leads4 = zero;
      blocks = 0;
    }
    prev = v;
    carry = next_carry;
    prev_tail = (m3 >> 15) | ((m4 >> 15) << 1);
    i += 16;
  }
  size_t units = (i - start) + counted + SumBytes(leads4) - SumBytes(continuations);
  if (_mm_movemask_epi8(carry) != 0) {
    // Leave the character that runs past the last block to whoever goes on from here.
    do {
      --i;
    } while ((in[i] & 0xC0) == 0x80);
    units -= in[i] >= 0xF0 ? 2 : 1;
  }
  return Run{i, units};
}

// Sum of the eight 16-bit lanes.
inline size_t SumLanes(__m128i v) {
  __m128i s = _mm_madd_epi16(v, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Checks UTF-16 in blocks of 8 units from in[start] (a character boundary) while a block and
// the unit after it fit below limit, stopping before a block that holds an unpaired surrogate,
// and counts the UTF-8 bytes of the checked text: every high surrogate must be followed by a
// low one and every low one preceded by a high one.
inline Run CheckUtf16Run(const char16_t* in, size_t start, size_t limit) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i non_ascii = _mm_set1_epi16(-128);
  const __m128i above_2byte = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i ten_bits = _mm_set1_epi16(static_cast<short>(0xFC00));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
  size_t i = start;
  size_t units = 0;
  if ((in[i] & 0xFC00) == 0xDC00) return Run{i, 0};
  __m128i counts = zero;  // bytes by lane
  unsigned pending = 0;   // blocks added into counts
  while (limit - i >= 9) {
    __m128i a;
    __m128i b;
    if (limit - i >= 17 && Ascii16(in + i, &a, &b)) {
      units += 16;
      i += 16;
      // The block before checked the unit after it; here the unit after is checked alone.
      if ((in[i] & 0xFC00) == 0xDC00) break;
      continue;
    }
    a = Load(in + i);
    const __m128i next = Load(in + i + 1);
    const __m128i is_high = _mm_cmpeq_epi16(_mm_and_si128(a, ten_bits), high);
    const __m128i next_low = _mm_cmpeq_epi16(_mm_and_si128(next, ten_bits), low);
    if (_mm_movemask_epi8(_mm_xor_si128(is_high, next_low)) != 0) break;
    // 3 bytes a unit, one less below U+0800 and one less again below U+0080, 2 for each half
    // of a pair.
    const __m128i is_low = _mm_cmpeq_epi16(_mm_and_si128(a, ten_bits), low);
    __m128i n =
        _mm_add_epi16(_mm_set1_epi16(3), _mm_cmpeq_epi16(_mm_and_si128(a, non_ascii), zero));
    n = _mm_add_epi16(n, _mm_cmpeq_epi16(_mm_and_si128(a, above_2byte), zero));
    n = _mm_add_epi16(n, _mm_or_si128(is_high, is_low));
    counts = _mm_add_epi16(counts, n);
    if (++pending == 8192) {
      units += SumLanes(counts);
      counts = zero;
      pending = 0;
    }
    i += 8;
  }
  units += SumLanes(counts);
  if (i != start && (in[i - 1] & 0xFC00) == 0xD800) {
    // The last block ends inside a pair: leave the pair to whoever goes on from here.
    --i;
    units -= 2;
  }
  return Run{i, units};
}
#endif

// The conversion pass from UTF-16, 16 units at a time when they are all ASCII, 8 at a time
// when each takes three bytes, and otherwise the characters that begin among the next 16 one at
// a time with nothing else looked at, so that mixed text pays for one block check per 16 units.
// kRegion as for Utf8Steps (16 units readable, 48 bytes writable at every position up to stop);
// without it, every bound is checked and stop is the end of the input. Returns false when the
// pass ends here (strict mode met an unpaired surrogate, or the output is full) with *r its
// result; otherwise updates *c.
template <bool kRegion>
bool Utf16ToUtf8Chunks(const char16_t* in, size_t length, uint8_t* out, size_t capacity,
                       bool strict, size_t stop, Cursor* c, Result* r) {
  size_t i = c->i;
  size_t u = c->u;
  bool ill = c->ill;
  while (kRegion ? i <= stop : i < stop) {
    const uint32_t first = in[i];
#if RY_UTF_SSE2
    if (first < 0x80) {
      __m128i a;
      __m128i b;
      if ((kRegion || (length - i >= 16 && capacity - u >= 16)) && Ascii16(in + i, &a, &b)) {
        Store(out + u, _mm_packus_epi16(a, b));
        i += 16;
        u += 16;
        continue;
      }
    } else if (first >= 0x800 && (first & 0xF800) != 0xD800 &&
               (kRegion || (length - i >= 8 && capacity - u >= 24)) &&
               Encode3ByteBlock(in + i, out + u)) {
      i += 8;
      u += 24;
      continue;
    }
#else
    (void)first;
#endif
    const size_t end =
        kRegion ? (stop - i >= 16 ? i + 16 : stop + 1) : (stop - i >= 16 ? i + 16 : stop);
    do {
      const uint32_t unit = in[i];
      if (unit < 0x80) {
        if (!kRegion && u >= capacity) goto full;
        out[u] = static_cast<uint8_t>(unit);
        u += 1;
        i += 1;
      } else if (unit < 0x800) {
        if (!kRegion && capacity - u < 2) goto full;
        out[u] = static_cast<uint8_t>(0xC0 | (unit >> 6));
        out[u + 1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        u += 2;
        i += 1;
      } else if ((unit & 0xF800) != 0xD800) {
        if (!kRegion && capacity - u < 3) goto full;
        out[u] = static_cast<uint8_t>(0xE0 | (unit >> 12));
        out[u + 1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
        out[u + 2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        u += 3;
        i += 1;
      } else if (unit <= 0xDBFF && (kRegion || length - i >= 2) && (in[i + 1] & 0xFC00) == 0xDC00) {
        if (!kRegion && capacity - u < 4) goto full;
        const uint32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
        out[u] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        out[u + 1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        out[u + 2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[u + 3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        u += 4;
        i += 2;
      } else {
        ill = true;
        if (strict) {
          *r = Stop(u, i, true, false);
          return false;
        }
        if (!kRegion && capacity - u < 3) goto full;
        out[u] = 0xEF;
        out[u + 1] = 0xBF;
        out[u + 2] = 0xBD;
        u += 3;
        i += 1;
      }
    } while (i < end);
  }
  c->i = i;
  c->u = u;
  c->ill = ill;
  return true;
full:
  *r = Stop(u, i, ill, true);
  return false;
}

// The sizing passes: well-formed stretches are checked and counted a block at a time, the rest
// a character at a time.
Result Utf8ToUtf16Size(const uint8_t* in, size_t length, bool strict) {
  Cursor c;
  Result r{};
  while (c.i < length) {
#if RY_UTF_SSE2
    const Run run = CheckUtf8Run(in, c.i, length);
    c.i = run.end;
    c.u += run.units;
    if (c.i >= length) break;
#endif
    const size_t stop = length - c.i > 16 ? c.i + 16 : length;
    if (!Utf8Steps<false, false>(in, length, nullptr, 0, strict, stop, &c, &r)) return r;
  }
  return Stop(c.u, c.i, c.ill, false);
}

Result Utf16ToUtf8Size(const char16_t* in, size_t length, bool strict) {
  Cursor c;
  Result r{};
  while (c.i < length) {
#if RY_UTF_SSE2
    const Run run = CheckUtf16Run(in, c.i, length);
    c.i = run.end;
    c.u += run.units;
    if (c.i >= length) break;
#endif
    const size_t stop = length - c.i > 16 ? c.i + 16 : length;
    if (!Utf16Count(in, length, strict, stop, &c, &r)) return r;
  }
  return Stop(c.u, c.i, c.ill, false);
}

}  // namespace

Decoded DecodeUtf8(const uint8_t* in, size_t length) {
  const uint8_t b0 = in[0];
  if (b0 < 0x80) return Decoded{b0, 1, false};
  uint32_t need;
  uint32_t value;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0Fu;
    lo = kLow3[b0 & 15];
    hi = kHigh3[b0 & 15];
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07u;
    lo = kLow4[b0 - 0xF0];
    hi = kHigh4[b0 - 0xF0];
  } else {
    return Decoded{0xFFFD, 1, true};
  }
  for (uint32_t k = 1; k <= need; ++k) {
    if (k >= length) return Decoded{0xFFFD, k, true};
    const uint8_t b = in[k];
    if (b < lo || b > hi) return Decoded{0xFFFD, k, true};
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3Fu);
  }
  return Decoded{value, need + 1, false};
}

Decoded DecodeUtf16(const char16_t* in, size_t length) {
  const uint32_t c = in[0];
  if ((c & 0xF800) != 0xD800) return Decoded{c, 1, false};
  if (c <= 0xDBFF && length > 1 && (in[1] & 0xFC00) == 0xDC00)
    return Decoded{0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00u), 2, false};
  return Decoded{0xFFFD, 1, true};
}

uint32_t EncodeUtf8(uint32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

uint32_t EncodeUtf16(uint32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  out[0] = static_cast<char16_t>(0xD7C0 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  return 2;
}

Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict) {
  if (out == nullptr) return Utf8ToUtf16Size(in, length, strict);
  Cursor c;
  Result r{};
  // Regions where neither bound can be reached (a byte makes at most one unit), then the rest
  // with every check.
  for (;;) {
    const size_t avail = length - c.i;
    const size_t room = capacity - c.u;
    const size_t span = avail < room ? avail : room;
    if (span < 32) break;
    if (!Utf8Steps<true, true>(in, length, out, capacity, strict, c.i + span - 16, &c, &r))
      return r;
  }
  if (!Utf8Steps<true, false>(in, length, out, capacity, strict, length, &c, &r)) return r;
  return Stop(c.u, c.i, c.ill, false);
}

Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict) {
  if (out == nullptr) return Utf16ToUtf8Size(in, length, strict);
  Cursor c;
  Result r{};
  // As in Utf8ToUtf16; a unit makes at most three bytes.
  for (;;) {
    const size_t avail = length - c.i;
    const size_t room = (capacity - c.u) / 3;
    const size_t span = avail < room ? avail : room;
    if (span < 32) break;
    if (!Utf16ToUtf8Chunks<true>(in, length, out, capacity, strict, c.i + span - 16, &c, &r))
      return r;
  }
  if (!Utf16ToUtf8Chunks<false>(in, length, out, capacity, strict, length, &c, &r)) return r;
  return Stop(c.u, c.i, c.ill, false);
}

}  // namespace platform::utf
