// UTF-8 <-> UTF-16 in implementations that give the same results: portable C++, SSE2 blocks
// (ASCII, three-byte and four-byte runs), SSSE3 shuffles that also decode and encode mixed blocks
// of characters of one to three bytes, and on 64-bit Arm the blocks and shuffles in NEON (the
// same kernels over utf_neon.h, which gives the SSE operations they use in NEON instructions).
//
// Divisions, in order:
//   shared helpers     the Unicode bounds, the cursor, SSE2 loads and block helpers
//   character steps    Utf8Steps and Utf16Count: one character at a time, SSE2 for ASCII runs
//   run checks         CheckUtf8Run, CheckUtf16Run: validate and count whole blocks (SSE2)
//   UTF-16 chunks      Utf16ToUtf8Chunks: the conversion pass from UTF-16 without shuffles
//   shuffle tables     built at compile time for the SSSE3 kernels
//   SSSE3 kernels      UTF-8 blocks checked and decoded at a fixed stride, surrogate-free
//                      UTF-16 encoded by shuffles, and the region passes that use them
//   passes             sizing and conversion passes, one per implementation, and the choice
//   public calls       DecodeUtf8 ... Utf16ToUtf8
#include "platform/common/utf_codec.h"
#include "platform/common/utf_codec_testing.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
// SSSE3 is used only in functions built for it, chosen at run time.
#include <tmmintrin.h>
#define RY_UTF_SSE2 1
#define RY_UTF_NEON 0
#define RY_UTF_SSSE3 __attribute__((target("ssse3")))
#elif defined(__aarch64__) && defined(__ARM_NEON)
// NEON is part of every 64-bit Arm CPU: its path is always the one chosen.
#include "platform/common/utf_neon.h"
#define RY_UTF_SSE2 0
#define RY_UTF_NEON 1
#define RY_UTF_SSSE3
#else
#define RY_UTF_SSE2 0
#define RY_UTF_NEON 0
#endif
// Whether the block kernels are built.
#define RY_UTF_VECTOR (RY_UTF_SSE2 || RY_UTF_NEON)

namespace platform::utf {
namespace {

#if RY_UTF_SSE2
using Vec = __m128i;
#elif RY_UTF_NEON
using namespace neon;
#endif

// The paths that use the shuffle kernels.
constexpr bool Shuffles(Path path) {
  return path == Path::kSsse3 || path == Path::kNeon;
}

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

#if RY_UTF_VECTOR
inline Vec Load(const void* p) {
  return _mm_loadu_si128(static_cast<const Vec*>(p));
}
inline void Store(void* p, Vec v) {
  _mm_storeu_si128(static_cast<Vec*>(p), v);
}
// Unsigned a >= c for each byte.
inline Vec AtLeast(Vec a, uint8_t c) {
  return _mm_cmpeq_epi8(_mm_max_epu8(a, _mm_set1_epi8(static_cast<char>(c))), a);
}
inline Vec Equal(Vec a, uint8_t c) {
  return _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(c)));
}
inline Vec MaskedEqual(Vec a, uint8_t mask, uint8_t c) {
  return Equal(_mm_and_si128(a, _mm_set1_epi8(static_cast<char>(mask))), c);
}
// True when the 16 units at p are all below U+0080.
inline bool Ascii16(const char16_t* p, Vec* a, Vec* b) {
  *a = Load(p);
  *b = Load(p + 8);
  const Vec high = _mm_and_si128(_mm_or_si128(*a, *b), _mm_set1_epi16(-128));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

// Encodes 8 units when each takes three bytes (U+0800 to U+FFFF, no surrogate) and returns
// true; otherwise writes nothing and returns false.
inline bool Encode3ByteBlock(const char16_t* in, uint8_t* out) {
  const Vec a = Load(in);
  const Vec top5 = _mm_and_si128(a, _mm_set1_epi16(static_cast<short>(0xF800)));
  const Vec below_800 = _mm_cmpeq_epi16(top5, _mm_setzero_si128());
  const Vec surrogate = _mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)));
  if (_mm_movemask_epi8(_mm_or_si128(below_800, surrogate)) != 0) return false;
  const Vec low6 = _mm_set1_epi16(0x3F);
  const Vec b0 = _mm_or_si128(_mm_srli_epi16(a, 12), _mm_set1_epi16(0xE0));
  const Vec b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(a, 6), low6), _mm_set1_epi16(0x80));
  const Vec b2 = _mm_or_si128(_mm_and_si128(a, low6), _mm_set1_epi16(0x80));
  const Vec b01 = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
  // Each unit's three bytes in the low bytes of a 32-bit word; each word is stored three bytes
  // after the one before, which writes over its zero fourth byte.
  const Vec w03 = _mm_unpacklo_epi16(b01, b2);
  const Vec w47 = _mm_unpackhi_epi16(b01, b2);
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

// Encodes 8 units when they are four surrogate pairs and returns true; otherwise writes
// nothing and returns false.
inline bool EncodePairBlock(const char16_t* in, uint8_t* out) {
  const Vec w = Load(in);  // a pair to each 32-bit lane: high | low << 16
  const Vec kinds = _mm_and_si128(w, _mm_set1_epi32(static_cast<int>(0xFC00FC00)));
  const Vec pairs = _mm_cmpeq_epi32(kinds, _mm_set1_epi32(static_cast<int>(0xDC00D800)));
  if (_mm_movemask_epi8(pairs) != 0xFFFF) return false;
  const Vec ten = _mm_set1_epi32(0x3FF);
  const Vec six = _mm_set1_epi32(0x3F);
  const Vec cp = _mm_add_epi32(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, ten), 10),
                                            _mm_and_si128(_mm_srli_epi32(w, 16), ten)),
                               _mm_set1_epi32(0x10000));
  // The four bytes in memory order in each lane, less their marker bits.
  const Vec bytes =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(cp, 18),
                                _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(cp, 12), six), 8)),
                   _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(cp, 6), six), 16),
                                _mm_slli_epi32(_mm_and_si128(cp, six), 24)));
  Store(out, _mm_or_si128(bytes, _mm_set1_epi32(static_cast<int>(0x808080F0))));
  return true;
}

// Decodes 16 bytes when they are four well-formed four-byte sequences into *units (8 of them)
// and returns true; otherwise returns false.
inline bool Decode4ByteBlock(Vec v, Vec* units) {
  // A sequence to each 32-bit lane, its lead in the low byte.
  const Vec shape = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0xC0C0C0F8))),
                                    _mm_set1_epi32(static_cast<int>(0x808080F0)));
  const Vec cp =
      _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x07)), 18),
                                _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x3F00)), 4)),
                   _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 10), _mm_set1_epi32(0xFC0)),
                                _mm_and_si128(_mm_srli_epi32(v, 24), _mm_set1_epi32(0x3F))));
  // U+10000 to U+10FFFF: not overlong, not too large.
  const Vec in_range = _mm_cmpeq_epi32(
      _mm_srli_epi32(_mm_sub_epi32(cp, _mm_set1_epi32(0x10000)), 20), _mm_setzero_si128());
  if (_mm_movemask_epi8(_mm_and_si128(shape, in_range)) != 0xFFFF) return false;
  const Vec high = _mm_add_epi32(_mm_srli_epi32(cp, 10), _mm_set1_epi32(0xD7C0));
  const Vec low = _mm_or_si128(_mm_and_si128(cp, _mm_set1_epi32(0x3FF)), _mm_set1_epi32(0xDC00));
  *units = _mm_or_si128(high, _mm_slli_epi32(low, 16));
  return true;
}
#endif

// How a stretch of characters is taken: kVector lets SSE2 take ASCII runs; kWrite stores the
// output (else it is only counted); kRegion means the caller has made sure that, for every position
// up to stop, 16 input units can be read and 16 output units (48 bytes for UTF-8) can be written,
// so that no bound is checked.
//
// UTF-8 to UTF-16 one character at a time, from c->i until stop (or at least stop, without
// kRegion): a run of eight ASCII bytes or more goes a block at a time, a complete well-formed
// sequence takes the short way, and anything else goes through DecodeUtf8 for its maximal
// ill-formed subpart. Returns false when the pass ends here (strict mode met ill-formed input,
// or the output is full) with *r its result; otherwise updates *c.
template <bool kVector, bool kWrite, bool kRegion>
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
#if RY_UTF_VECTOR
          if constexpr (kVector) {
            if (kWrite) {
              const Vec v = _mm_loadl_epi64(reinterpret_cast<const Vec*>(in + i));
              Store(out + u, _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            }
            i += 8;
            u += 8;
            while (fits(16)) {
              const Vec v = Load(in + i);
              if (_mm_movemask_epi8(v) != 0) {
                no_block_before = i + 16;
                break;
              }
              if (kWrite) {
                const Vec zero = _mm_setzero_si128();
                Store(out + u, _mm_unpacklo_epi8(v, zero));
                Store(out + u + 8, _mm_unpackhi_epi8(v, zero));
              }
              i += 16;
              u += 16;
            }
            continue;
          }
#endif
          for (unsigned k = 0; kWrite && k < 8; ++k) out[u + k] = in[i + k];
          i += 8;
          u += 8;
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

#if RY_UTF_VECTOR
// A stretch of well-formed text found by a run check: it ends at a character boundary.
struct Run {
  size_t end;
  size_t units;  // units of the other encoding it makes
};

// Sum of the sixteen 8-bit lanes.
inline size_t SumBytes(Vec v) {
  const Vec s = _mm_sad_epu8(v, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(s)) + static_cast<size_t>(_mm_extract_epi16(s, 4));
}

// Checks UTF-8 in blocks of 16 bytes from in[start] (a character boundary) while a block fits
// below limit, stopping before a block that holds an ill-formed sequence, and counts the UTF-16
// units of the checked text. A sequence is well-formed when exactly the bytes its lead asks for
// are continuation bytes and no lead or second byte is out of range. What a block asks of the
// next is carried over, so the blocks do not wait on each other's results; blocks without three-
// or four-byte leads skip the checks that only those need.
inline Run CheckUtf8Run(const uint8_t* in, size_t start, size_t limit) {
  const Vec zero = _mm_setzero_si128();
  size_t i = start;
  Vec prev = zero;           // the block before
  Vec carry = zero;          // the continuation bytes the block before asks of this one
  unsigned prev_tail = 0;    // the block before ends with a lead: bit 0 of E0 or above, bit 1 F0
  Vec continuations = zero;  // by lane, in the last 255 blocks at most
  Vec leads4 = zero;
  unsigned blocks = 0;
  size_t counted = 0;  // four-byte leads less continuation bytes, of the blocks already summed
  while (limit - i >= 16) {
    const Vec v = Load(in + i);
    if (_mm_movemask_epi8(_mm_or_si128(v, carry)) == 0) {
      prev = v;
      prev_tail = 0;
      i += 16;
      continue;
    }
    // Continuation bytes are the signed bytes below -64.
    const Vec continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const Vec lead2 = AtLeast(v, 0xC0);
    const Vec lead3 = AtLeast(v, 0xE0);
    const auto m3 = static_cast<unsigned>(_mm_movemask_epi8(lead3));
    unsigned m4 = 0;
    Vec lead4 = zero;
    Vec expected = _mm_or_si128(_mm_slli_si128(lead2, 1), carry);
    Vec next_carry = _mm_srli_si128(lead2, 15);
    Vec error = MaskedEqual(v, 0xFE, 0xC0);  // C0, C1: overlong leads
    if ((m3 | (prev_tail & 1)) != 0) {
      const Vec p1 = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(prev, 15));
      const Vec a0_bf = MaskedEqual(v, 0x20, 0x20);  // as a second byte
      expected = _mm_or_si128(expected, _mm_slli_si128(lead3, 2));
      next_carry = _mm_or_si128(next_carry, _mm_srli_si128(lead3, 14));
      error = _mm_or_si128(error, _mm_andnot_si128(a0_bf, Equal(p1, 0xE0)));  // overlong
      error = _mm_or_si128(error, _mm_and_si128(a0_bf, Equal(p1, 0xED)));     // surrogate
      lead4 = AtLeast(v, 0xF0);
      m4 = static_cast<unsigned>(_mm_movemask_epi8(lead4));
      if ((m4 | (prev_tail & 2)) != 0) {
        const Vec _80_8f = MaskedEqual(v, 0x30, 0x00);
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
inline size_t SumLanes(Vec v) {
  Vec s = _mm_madd_epi16(v, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Checks UTF-16 in blocks of 8 units from in[start] (a character boundary) while a block and
// the unit after it fit below limit, stopping before a block that holds an unpaired surrogate,
// and counts the UTF-8 bytes of the checked text: every high surrogate must be followed by a
// low one and every low one preceded by a high one.
inline Run CheckUtf16Run(const char16_t* in, size_t start, size_t limit) {
  const Vec zero = _mm_setzero_si128();
  const Vec non_ascii = _mm_set1_epi16(-128);
  const Vec above_2byte = _mm_set1_epi16(static_cast<short>(0xF800));
  const Vec ten_bits = _mm_set1_epi16(static_cast<short>(0xFC00));
  const Vec high = _mm_set1_epi16(static_cast<short>(0xD800));
  const Vec low = _mm_set1_epi16(static_cast<short>(0xDC00));
  size_t i = start;
  size_t units = 0;
  if ((in[i] & 0xFC00) == 0xDC00) return Run{i, 0};
  Vec counts = zero;     // bytes by lane
  unsigned pending = 0;  // blocks added into counts
  while (limit - i >= 9) {
    Vec a;
    Vec b;
    if (limit - i >= 17 && Ascii16(in + i, &a, &b)) {
      units += 16;
      i += 16;
      // The block before checked the unit after it; here the unit after is checked alone.
      if ((in[i] & 0xFC00) == 0xDC00) break;
      continue;
    }
    a = Load(in + i);
    const Vec next = Load(in + i + 1);
    const Vec is_high = _mm_cmpeq_epi16(_mm_and_si128(a, ten_bits), high);
    const Vec next_low = _mm_cmpeq_epi16(_mm_and_si128(next, ten_bits), low);
    if (_mm_movemask_epi8(_mm_xor_si128(is_high, next_low)) != 0) break;
    // 3 bytes a unit, one less below U+0800 and one less again below U+0080, 2 for each half
    // of a pair.
    const Vec is_low = _mm_cmpeq_epi16(_mm_and_si128(a, ten_bits), low);
    Vec n = _mm_add_epi16(_mm_set1_epi16(3), _mm_cmpeq_epi16(_mm_and_si128(a, non_ascii), zero));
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
// when each takes three bytes or they are four surrogate pairs, and otherwise the characters that
// begin among the next 16 one at a time with nothing else looked at, so that mixed text pays for
// one block check per 16 units. kRegion as for Utf8Steps (16 units readable, 48 bytes writable at
// every position up to stop); without it, every bound is checked and stop is the end of the input.
// Returns false when the pass ends here (strict mode met an unpaired surrogate, or the output is
// full) with *r its result; otherwise updates *c.
template <bool kVector, bool kRegion>
bool Utf16ToUtf8Chunks(const char16_t* in, size_t length, uint8_t* out, size_t capacity,
                       bool strict, size_t stop, Cursor* c, Result* r) {
  size_t i = c->i;
  size_t u = c->u;
  bool ill = c->ill;
  while (kRegion ? i <= stop : i < stop) {
#if RY_UTF_VECTOR
    if constexpr (kVector) {
      const uint32_t first = in[i];
      if (first < 0x80) {
        Vec a;
        Vec b;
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
      } else if ((first & 0xFC00) == 0xD800 &&
                 (kRegion || (length - i >= 8 && capacity - u >= 16)) &&
                 EncodePairBlock(in + i, out + u)) {
        i += 8;
        u += 16;
        continue;
      }
    }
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

#if RY_UTF_VECTOR
// Tables for the SSSE3 kernels, built at compile time.
//
// Checking UTF-8 by byte pairs: each byte and the one before it can show these classes of
// fault; a pair is ill-formed when the three lookups (first byte's high nibble, its low nibble,
// second byte's high nibble) share a class. Two continuation bytes in a row are allowed only
// where the byte two before is a three-byte lead, which is checked on its own.
constexpr uint8_t kTooShort = 1 << 0;          // a lead not followed by a continuation byte
constexpr uint8_t kTooLong = 1 << 1;           // a continuation byte after ASCII
constexpr uint8_t kOverlong2 = 1 << 2;         // C0 or C1
constexpr uint8_t kOverlong3 = 1 << 3;         // E0 then 80..9F
constexpr uint8_t kSurrogate = 1 << 4;         // ED then A0..BF
constexpr uint8_t kFourByte = 1 << 5;          // F0..FF: left to the character steps
constexpr uint8_t kTwoContinuations = 1 << 7;  // the same bit as a three-byte lead's mark
constexpr uint8_t kAnyLow = kTooShort | kTooLong | kTwoContinuations | kFourByte;
constexpr uint8_t kContinuationHigh = kTooLong | kOverlong2 | kTwoContinuations | kFourByte;

struct PairTables {
  alignas(16) uint8_t first_high[16];
  alignas(16) uint8_t first_low[16];
  alignas(16) uint8_t second_high[16];
};

constexpr PairTables MakePairTables() {
  PairTables t{};
  for (uint32_t n = 0; n < 16; ++n) {
    t.first_high[n] = n < 8 ? kTooLong : n < 12 ? kTwoContinuations : kTooShort;
    t.first_low[n] = kAnyLow;
    t.second_high[n] = n >= 8 && n < 12 ? kContinuationHigh : kTooShort | kFourByte;
  }
  t.first_high[0xC] |= kOverlong2;
  t.first_high[0xE] |= kOverlong3 | kSurrogate;
  t.first_high[0xF] |= kFourByte;
  t.first_low[0x0] |= kOverlong2 | kOverlong3;
  t.first_low[0x1] |= kOverlong2;
  t.first_low[0xD] |= kSurrogate;
  t.second_high[0x8] |= kOverlong3;
  t.second_high[0x9] |= kOverlong3;
  t.second_high[0xA] |= kSurrogate;
  t.second_high[0xB] |= kSurrogate;
  return t;
}
constexpr PairTables kPairs = MakePairTables();

// Packing the lanes of a mask to the front: for 8 16-bit lanes (decoded units, by which bytes
// end a character) and for 8 lanes of one or two bytes (UTF-8 of units below U+0800, by which
// take two).
struct PackTables {
  alignas(16) uint8_t units[256][16];
  alignas(16) uint8_t bytes[256][16];
  uint8_t unit_count[256];
  uint8_t byte_count[256];
};

constexpr PackTables MakePackTables() {
  PackTables t{};
  for (uint32_t m = 0; m < 256; ++m) {
    uint32_t n = 0;
    uint32_t b = 0;
    for (uint32_t k = 0; k < 16; ++k) t.units[m][k] = t.bytes[m][k] = 0x80;  // zero lanes
    for (uint32_t k = 0; k < 8; ++k) {
      if (((m >> k) & 1) != 0) {
        t.units[m][2 * n] = static_cast<uint8_t>(2 * k);
        t.units[m][2 * n + 1] = static_cast<uint8_t>(2 * k + 1);
        ++n;
      }
      t.bytes[m][b++] = static_cast<uint8_t>(2 * k);
      if (((m >> k) & 1) != 0) t.bytes[m][b++] = static_cast<uint8_t>(2 * k + 1);
    }
    t.unit_count[m] = static_cast<uint8_t>(n);
    t.byte_count[m] = static_cast<uint8_t>(b);
  }
  return t;
}
constexpr PackTables kPack = MakePackTables();

// Encoding four units below the surrogates, each given as a 32-bit word of its three-byte
// form's bytes (lead, middle byte, last byte; the middle byte is the lead of a two-byte form
// and the last byte the unit itself below U+0080): which units are U+0080 or above (bits 0-3)
// and which U+0800 or above (bits 4-7) pick the bytes to keep.
struct EncodeTables {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t bytes[256];
};

constexpr EncodeTables MakeEncodeTables() {
  EncodeTables t{};
  for (uint32_t idx = 0; idx < 256; ++idx) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < 16; ++k) t.shuffle[idx][k] = 0x80;
    for (uint32_t k = 0; k < 4; ++k) {
      const bool two = ((idx >> k) & 1) != 0;
      const bool three = ((idx >> (4 + k)) & 1) != 0;
      const uint32_t first = three ? 0 : two ? 1 : 2;
      for (uint32_t b = first; b < 3; ++b) t.shuffle[idx][n++] = static_cast<uint8_t>(4 * k + b);
    }
    t.bytes[idx] = static_cast<uint8_t>(n);
  }
  return t;
}
constexpr EncodeTables kEncode = MakeEncodeTables();

// SSSE3 kernels. Their 16-byte stores may write beyond the units they make; that is safe only
// because what follows is certain to be converted and to cover it. A decoding block leaves
// kDecodeMargin bytes after it, which make at least 8 units whatever they hold (a character or
// a maximal ill-formed subpart takes at most three bytes a unit), as long as the pass does not
// stop in them: so the caller converts them, and in strict mode passes only checked text. An
// encoding block leaves kEncodeMargin surrogate-free units (at least 16 bytes).
constexpr size_t kDecodeMargin = 25;
constexpr size_t kEncodeMargin = 16;

inline void WidenAscii16(Vec v, char16_t* out) {
  const Vec zero = _mm_setzero_si128();
  Store(out, _mm_unpacklo_epi8(v, zero));
  Store(out + 8, _mm_unpackhi_epi8(v, zero));
}

// Converts UTF-8 from in[*pi] (a character boundary) in blocks of 16 bytes while one fits
// kDecodeMargin + 1 bytes before limit, stopping before a block whose pairs up to the byte after
// it are not all well-formed or hold a four-byte lead (unless the block is four four-byte
// characters); *pi is then the boundary where the characters not yet made begin. out must have
// room for 16 units beyond every unit made.
//
// Each block makes the units of the characters that end in it, so no block waits on another:
// a unit is worked out at every byte from the byte and the two before it,
//   (b & 0x7F) | (b1 & 0x3F) << 6 | (b2 & 0x0F) << 12,
// the second term kept when b continues a sequence and the third when b1 does too (bit 5 of a
// two-byte lead is clear), and the units at bytes that end a character are packed together.
RY_UTF_SSSE3 void ConvertUtf8Ssse3(const uint8_t* in, size_t limit, char16_t* out, size_t* pi,
                                   size_t* pu) {
  const size_t start = *pi;
  size_t p = start;
  size_t u = *pu;
  if (limit - p < 17 + kDecodeMargin || (in[p] & 0xC0) == 0x80) return;
  const Vec zero = _mm_setzero_si128();
  const Vec nibble = _mm_set1_epi8(0x0F);
  const Vec below_continuation = _mm_set1_epi8(-64);  // continuation bytes are below, signed
  const Vec first_high = Load(kPairs.first_high);
  const Vec first_low = Load(kPairs.first_low);
  const Vec second_high = Load(kPairs.second_high);
  const Vec weights = _mm_set1_epi16(0x4001);  // 1 for the byte, 64 for the one before
  Vec units;
  while (limit - p >= 17 + kDecodeMargin) {
    const Vec v = Load(in + p);
    // A block of ASCII and the next block begins a character: nothing to check or decode.
    const bool next_starts = (in[p + 16] & 0xC0) != 0x80;
    if (_mm_movemask_epi8(v) == 0 && next_starts) {
      WidenAscii16(v, out + u);
      u += 16;
    } else if (in[p] >= 0xF0 && next_starts && Decode4ByteBlock(v, &units)) {
      // Four four-byte characters, and the next block begins a character.
      Store(out + u, units);
      u += 8;
    } else {
      const Vec next = Load(in + p + 1);  // the byte after each
      // The bytes one and two before those of the block; none before start.
      const Vec b1 = p == start ? _mm_slli_si128(v, 1) : Load(in + p - 1);
      const Vec b2 = p == start ? _mm_slli_si128(v, 2) : Load(in + p - 2);
      // The pairs that end at the bytes after those of the block.
      const Vec faults = _mm_and_si128(
          _mm_and_si128(_mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)),
                        _mm_shuffle_epi8(first_low, _mm_and_si128(v, nibble))),
          _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(next, 4), nibble)));
      // E0 and above, less 0x60, keep bit 7; nothing below does.
      const Vec lead3 = _mm_and_si128(_mm_subs_epu8(b1, _mm_set1_epi8(0x60)),
                                      _mm_set1_epi8(static_cast<char>(kTwoContinuations)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_xor_si128(faults, lead3), zero)) != 0xFFFF) break;
      const Vec continuation = _mm_cmplt_epi8(v, below_continuation);
      const Vec continuation1 = _mm_cmplt_epi8(b1, below_continuation);
      const Vec t0 = _mm_and_si128(v, _mm_set1_epi8(0x7F));
      const Vec t1 = _mm_and_si128(_mm_and_si128(b1, _mm_set1_epi8(0x3F)), continuation);
      const Vec t2 =
          _mm_and_si128(_mm_and_si128(b2, nibble), _mm_and_si128(continuation, continuation1));
      const Vec low = _mm_or_si128(_mm_maddubs_epi16(_mm_unpacklo_epi8(t0, t1), weights),
                                   _mm_slli_epi16(_mm_unpacklo_epi8(zero, t2), 4));
      const Vec high = _mm_or_si128(_mm_maddubs_epi16(_mm_unpackhi_epi8(t0, t1), weights),
                                    _mm_slli_epi16(_mm_unpackhi_epi8(zero, t2), 4));
      const auto ends =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(next, below_continuation))) &
          0xFFFF;
      const unsigned m0 = ends & 0xFF;
      const unsigned m1 = ends >> 8;
      Store(out + u, _mm_shuffle_epi8(low, Load(kPack.units[m0])));
      u += kPack.unit_count[m0];
      Store(out + u, _mm_shuffle_epi8(high, Load(kPack.units[m1])));
      u += kPack.unit_count[m1];
    }
    p += 16;
  }
  // Back to the lead of a character that runs past the last block.
  while (p > start && (in[p] & 0xC0) == 0x80) --p;
  *pi = p;
  *pu = u;
}

// Encodes UTF-16 from in[*i] toward end, leaving at least kEncodeMargin units before end and
// stopping before a block of 8 that holds a surrogate. out must have room for 32 bytes beyond
// every byte made.
RY_UTF_SSSE3 void EncodeUtf16Ssse3(const char16_t* in, size_t end, uint8_t* out, size_t* pi,
                                   size_t* pu) {
  size_t i = *pi;
  size_t u = *pu;
  const Vec zero = _mm_setzero_si128();
  const Vec low6 = _mm_set1_epi16(0x3F);
  const Vec continuation = _mm_set1_epi16(0x80);
  while (end - i >= 8 + kEncodeMargin) {
    const Vec a = Load(in + i);
    const Vec top5 = _mm_and_si128(a, _mm_set1_epi16(static_cast<short>(0xF800)));
    const Vec ascii = _mm_cmpeq_epi16(_mm_and_si128(a, _mm_set1_epi16(-128)), zero);
    const Vec short_form = _mm_cmpeq_epi16(top5, zero);  // below U+0800
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, short_form)));
    const unsigned m_ascii = m & 0xFF;
    const unsigned two = ~m & 0xFF;  // two bytes or more
    if (m_ascii == 0xFF) {
      _mm_storel_epi64(reinterpret_cast<Vec*>(out + u), _mm_packus_epi16(a, a));
      i += 8;
      u += 8;
      Vec b;
      Vec c;
      while (end - i >= 16 + kEncodeMargin && Ascii16(in + i, &b, &c)) {
        Store(out + u, _mm_packus_epi16(b, c));
        i += 16;
        u += 16;
      }
      continue;
    }
    if ((m >> 8) == 0xFF) {
      // One or two bytes each: the lead then the last byte, or the ASCII byte alone.
      const Vec pair = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, low6), 8), _mm_srli_epi16(a, 6)),
          _mm_set1_epi16(static_cast<short>(0x80C0)));
      const Vec units = _mm_or_si128(_mm_and_si128(ascii, a), _mm_andnot_si128(ascii, pair));
      Store(out + u, _mm_shuffle_epi8(units, Load(kPack.bytes[two])));
      u += kPack.byte_count[two];
      i += 8;
      continue;
    }
    const Vec surrogate = _mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)));
    if (_mm_movemask_epi8(surrogate) != 0) break;
    // The last byte of each form: the unit itself below U+0080.
    const Vec last =
        _mm_or_si128(_mm_and_si128(ascii, a),
                     _mm_andnot_si128(ascii, _mm_or_si128(_mm_and_si128(a, low6), continuation)));
    const Vec lead = _mm_or_si128(_mm_srli_epi16(a, 12), _mm_set1_epi16(0xE0));
    const Vec middle =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(a, 6), low6), continuation),
                     _mm_and_si128(short_form, _mm_set1_epi16(0x40)));
    const Vec lead_middle = _mm_or_si128(lead, _mm_slli_epi16(middle, 8));
    const unsigned three = ~m >> 8 & 0xFF;
    const unsigned first = (two & 0x0F) | (three & 0x0F) << 4;
    const unsigned second = two >> 4 | (three & 0xF0);
    Store(out + u,
          _mm_shuffle_epi8(_mm_unpacklo_epi16(lead_middle, last), Load(kEncode.shuffle[first])));
    u += kEncode.bytes[first];
    Store(out + u,
          _mm_shuffle_epi8(_mm_unpackhi_epi16(lead_middle, last), Load(kEncode.shuffle[second])));
    u += kEncode.bytes[second];
    i += 8;
  }
  *pi = i;
  *pu = u;
}

// Where the units from start stop being free of surrogates, in whole blocks of 8 below limit.
inline size_t SurrogateFreeEnd(const char16_t* in, size_t start, size_t limit) {
  const Vec top5 = _mm_set1_epi16(static_cast<short>(0xF800));
  const Vec surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  size_t i = start;
  while (limit - i >= 8) {
    const Vec a = Load(in + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, top5), surrogate)) != 0) break;
    i += 8;
  }
  return i;
}

// Stretches checked at once before they are converted in strict mode: short enough
// to stay in the first-level cache, long enough that the margins left to the character steps
// cost little.
constexpr size_t kCheckedStretch = 4096;

// The region pass of UTF-8 with SSSE3 (region as for Utf8Steps): blocks by the kernel, and what
// it stops at (ill-formed bytes, four-byte characters, its margin) by the character steps, at
// least a block of them each time. In strict mode the kernel gets only text the run check has
// found well-formed, so that the pass cannot stop inside its margin.
bool Utf8RegionSsse3(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict,
                     size_t stop, Cursor* c, Result* r) {
  const size_t limit = stop + 16;
  size_t steps = 16;  // bytes for the character steps at least
  while (c->i <= stop) {
    size_t end = limit;
    if (strict) {
      end = CheckUtf8Run(in, c->i, limit - c->i > kCheckedStretch ? c->i + kCheckedStretch : limit)
                .end;
    }
    const size_t from = c->i;
    ConvertUtf8Ssse3(in, end, out, &c->i, &c->u);
    // Text the kernel does not take (four-byte characters) goes to the character steps in
    // growing stretches, so that it is not handed back and forth every block.
    steps = c->i == from ? (steps < 256 ? 2 * steps : steps) : 16;
    size_t until = c->i + steps - 1;
    if (strict && end > until) until = end - 1;
    if (!Utf8Steps<true, true, true>(in, length, out, capacity, strict, until < stop ? until : stop,
                                     c, r)) {
      return false;
    }
  }
  return true;
}

// The same from UTF-16: blocks by the kernel, surrogates and the margin in chunks. Every unit
// makes at least a byte, so in lenient mode the margin covers what the kernel wrote beyond its
// bytes; in strict mode the kernel gets only surrogate-free stretches.
bool Utf16RegionSsse3(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict,
                      size_t stop, Cursor* c, Result* r) {
  const size_t limit = stop + 16;
  size_t steps = 16;  // units for the chunks at least
  while (c->i <= stop) {
    // ASCII needs no look ahead.
    Vec a;
    Vec b;
    while (c->i <= stop && Ascii16(in + c->i, &a, &b)) {
      Store(out + c->u, _mm_packus_epi16(a, b));
      c->i += 16;
      c->u += 16;
    }
    if (c->i > stop) break;
    const size_t start = c->i;
    const size_t end =
        strict ? SurrogateFreeEnd(in, start,
                                  limit - start > kCheckedStretch ? start + kCheckedStretch : limit)
               : limit;
    EncodeUtf16Ssse3(in, end, out, &c->i, &c->u);
    // Surrogates go to the chunks in growing stretches, as in Utf8RegionSsse3.
    steps = c->i == start ? (steps < 256 ? 2 * steps : steps) : 16;
    size_t until = c->i + steps - 1;
    if (strict && end > until) until = end - 1;
    if (!Utf16ToUtf8Chunks<true, true>(in, length, out, capacity, strict,
                                       until < stop ? until : stop, c, r)) {
      return false;
    }
  }
  return true;
}
#endif

// The sizing passes: well-formed stretches are checked and counted a block at a time, the rest
// a character at a time.
template <bool kVector>
Result Utf8ToUtf16Size(const uint8_t* in, size_t length, bool strict) {
  Cursor c;
  Result r{};
  while (c.i < length) {
#if RY_UTF_VECTOR
    if constexpr (kVector) {
      const Run run = CheckUtf8Run(in, c.i, length);
      c.i = run.end;
      c.u += run.units;
      if (c.i >= length) break;
    }
#endif
    const size_t stop = length - c.i > 16 ? c.i + 16 : length;
    if (!Utf8Steps<kVector, false, false>(in, length, nullptr, 0, strict, stop, &c, &r)) return r;
  }
  return Stop(c.u, c.i, c.ill, false);
}

template <bool kVector>
Result Utf16ToUtf8Size(const char16_t* in, size_t length, bool strict) {
  Cursor c;
  Result r{};
  while (c.i < length) {
#if RY_UTF_VECTOR
    if constexpr (kVector) {
      const Run run = CheckUtf16Run(in, c.i, length);
      c.i = run.end;
      c.u += run.units;
      if (c.i >= length) break;
    }
#endif
    const size_t stop = length - c.i > 16 ? c.i + 16 : length;
    if (!Utf16Count(in, length, strict, stop, &c, &r)) return r;
  }
  return Stop(c.u, c.i, c.ill, false);
}

// The conversion passes: regions where neither bound can be reached, then the rest with every
// check.
template <Path kPath>
Result Utf8ToUtf16Pass(const uint8_t* in, size_t length, char16_t* out, size_t capacity,
                       bool strict) {
  constexpr bool kVector = kPath != Path::kPortable;
  Cursor c;
  Result r{};
  for (;;) {
    // A byte makes at most one unit.
    const size_t avail = length - c.i;
    const size_t room = capacity - c.u;
    const size_t span = avail < room ? avail : room;
    if (span < 32) break;
    const size_t stop = c.i + span - 16;
#if RY_UTF_VECTOR
    if constexpr (Shuffles(kPath)) {
      if (!Utf8RegionSsse3(in, length, out, capacity, strict, stop, &c, &r)) return r;
      continue;
    }
#endif
    if (!Utf8Steps<kVector, true, true>(in, length, out, capacity, strict, stop, &c, &r)) return r;
  }
  if (!Utf8Steps<kVector, true, false>(in, length, out, capacity, strict, length, &c, &r)) return r;
  return Stop(c.u, c.i, c.ill, false);
}

template <Path kPath>
Result Utf16ToUtf8Pass(const char16_t* in, size_t length, uint8_t* out, size_t capacity,
                       bool strict) {
  constexpr bool kVector = kPath != Path::kPortable;
  Cursor c;
  Result r{};
  for (;;) {
    // A unit makes at most three bytes.
    const size_t avail = length - c.i;
    const size_t room = (capacity - c.u) / 3;
    const size_t span = avail < room ? avail : room;
    if (span < 32) break;
    const size_t stop = c.i + span - 16;
#if RY_UTF_VECTOR
    if constexpr (Shuffles(kPath)) {
      if (!Utf16RegionSsse3(in, length, out, capacity, strict, stop, &c, &r)) return r;
      continue;
    }
#endif
    if (!Utf16ToUtf8Chunks<kVector, true>(in, length, out, capacity, strict, stop, &c, &r))
      return r;
  }
  if (!Utf16ToUtf8Chunks<kVector, false>(in, length, out, capacity, strict, length, &c, &r))
    return r;
  return Stop(c.u, c.i, c.ill, false);
}

Path Chosen() {
#if RY_UTF_SSE2
  static const Path chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? Path::kSsse3 : Path::kSse2;
  }();
  return chosen;
#elif RY_UTF_NEON
  return Path::kNeon;
#else
  return Path::kPortable;
#endif
}

}  // namespace

bool PathAvailable(Path path) {
  return path == Path::kPortable || Chosen() == path || (RY_UTF_SSE2 && path == Path::kSse2);
}

Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict,
                   Path path) {
  if (out == nullptr) {
    return path == Path::kPortable ? Utf8ToUtf16Size<false>(in, length, strict)
                                   : Utf8ToUtf16Size<true>(in, length, strict);
  }
  switch (path) {
    case Path::kNeon: return Utf8ToUtf16Pass<Path::kNeon>(in, length, out, capacity, strict);
    case Path::kSsse3: return Utf8ToUtf16Pass<Path::kSsse3>(in, length, out, capacity, strict);
    case Path::kSse2: return Utf8ToUtf16Pass<Path::kSse2>(in, length, out, capacity, strict);
    case Path::kPortable: break;
  }
  return Utf8ToUtf16Pass<Path::kPortable>(in, length, out, capacity, strict);
}

Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict,
                   Path path) {
  if (out == nullptr) {
    return path == Path::kPortable ? Utf16ToUtf8Size<false>(in, length, strict)
                                   : Utf16ToUtf8Size<true>(in, length, strict);
  }
  switch (path) {
    case Path::kNeon: return Utf16ToUtf8Pass<Path::kNeon>(in, length, out, capacity, strict);
    case Path::kSsse3: return Utf16ToUtf8Pass<Path::kSsse3>(in, length, out, capacity, strict);
    case Path::kSse2: return Utf16ToUtf8Pass<Path::kSse2>(in, length, out, capacity, strict);
    case Path::kPortable: break;
  }
  return Utf16ToUtf8Pass<Path::kPortable>(in, length, out, capacity, strict);
}

Result Utf8ToUtf16(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict) {
  return Utf8ToUtf16(in, length, out, capacity, strict, Chosen());
}

Result Utf16ToUtf8(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict) {
  return Utf16ToUtf8(in, length, out, capacity, strict, Chosen());
}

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

}  // namespace platform::utf
