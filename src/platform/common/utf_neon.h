// The 128-bit operations of the UTF codec's block kernels, in NEON. The kernels are written with
// the SSE2 and SSSE3 operations' names and meanings; on a 64-bit Arm CPU this header gives each
// operation they use the same result, lane for lane (saturation, shifts past the lane width,
// out-of-range shuffle indices), with NEON instructions, so the same kernels are the codec's NEON
// path. Only utf_codec.cc includes it.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace platform::utf::neon {

using Vec = uint8x16_t;

inline int16x8_t S16(Vec v) {
  return vreinterpretq_s16_u8(v);
}
inline uint16x8_t U16(Vec v) {
  return vreinterpretq_u16_u8(v);
}
inline uint32x4_t U32(Vec v) {
  return vreinterpretq_u32_u8(v);
}
inline Vec FromU16(uint16x8_t v) {
  return vreinterpretq_u8_u16(v);
}
inline Vec FromU32(uint32x4_t v) {
  return vreinterpretq_u8_u32(v);
}

// {0, 1, ..., 15}: byte indices for whole-register byte moves.
inline Vec Iota() {
  static constexpr uint8_t kIota[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return vld1q_u8(kIota);
}

// Loads and stores.
inline Vec _mm_loadu_si128(const Vec* p) {
  return vld1q_u8(reinterpret_cast<const uint8_t*>(p));
}
inline void _mm_storeu_si128(Vec* p, Vec v) {
  vst1q_u8(reinterpret_cast<uint8_t*>(p), v);
}
inline Vec _mm_loadl_epi64(const Vec* p) {
  return vcombine_u8(vld1_u8(reinterpret_cast<const uint8_t*>(p)), vdup_n_u8(0));
}
inline void _mm_storel_epi64(Vec* p, Vec v) {
  vst1_u8(reinterpret_cast<uint8_t*>(p), vget_low_u8(v));
}

// Constants.
inline Vec _mm_setzero_si128() {
  return vdupq_n_u8(0);
}
inline Vec _mm_set1_epi8(char c) {
  return vreinterpretq_u8_s8(vdupq_n_s8(static_cast<int8_t>(c)));
}
inline Vec _mm_set1_epi16(short c) {
  return vreinterpretq_u8_s16(vdupq_n_s16(c));
}
inline Vec _mm_set1_epi32(int c) {
  return vreinterpretq_u8_s32(vdupq_n_s32(c));
}

// Bitwise.
inline Vec _mm_and_si128(Vec a, Vec b) {
  return vandq_u8(a, b);
}
inline Vec _mm_or_si128(Vec a, Vec b) {
  return vorrq_u8(a, b);
}
inline Vec _mm_xor_si128(Vec a, Vec b) {
  return veorq_u8(a, b);
}
// (not a) and b.
inline Vec _mm_andnot_si128(Vec a, Vec b) {
  return vbicq_u8(b, a);
}

// Comparisons: all ones where true.
inline Vec _mm_cmpeq_epi8(Vec a, Vec b) {
  return vceqq_u8(a, b);
}
inline Vec _mm_cmpeq_epi16(Vec a, Vec b) {
  return FromU16(vceqq_u16(U16(a), U16(b)));
}
inline Vec _mm_cmpeq_epi32(Vec a, Vec b) {
  return FromU32(vceqq_u32(U32(a), U32(b)));
}
// Signed bytes.
inline Vec _mm_cmplt_epi8(Vec a, Vec b) {
  return vcltq_s8(vreinterpretq_s8_u8(a), vreinterpretq_s8_u8(b));
}

// Arithmetic, wrapping unless named saturating.
inline Vec _mm_max_epu8(Vec a, Vec b) {
  return vmaxq_u8(a, b);
}
inline Vec _mm_subs_epu8(Vec a, Vec b) {
  return vqsubq_u8(a, b);
}
inline Vec _mm_sub_epi8(Vec a, Vec b) {
  return vsubq_u8(a, b);
}
inline Vec _mm_add_epi16(Vec a, Vec b) {
  return FromU16(vaddq_u16(U16(a), U16(b)));
}
inline Vec _mm_add_epi32(Vec a, Vec b) {
  return FromU32(vaddq_u32(U32(a), U32(b)));
}
inline Vec _mm_sub_epi32(Vec a, Vec b) {
  return FromU32(vsubq_u32(U32(a), U32(b)));
}
// Signed 16-bit products, adjacent pairs summed into 32 bits.
inline Vec _mm_madd_epi16(Vec a, Vec b) {
  const int32x4_t low = vmull_s16(vget_low_s16(S16(a)), vget_low_s16(S16(b)));
  const int32x4_t high = vmull_high_s16(S16(a), S16(b));
  return vreinterpretq_u8_s32(vpaddq_s32(low, high));
}
// Unsigned bytes of a times signed bytes of b, adjacent pairs summed with signed saturation.
inline Vec _mm_maddubs_epi16(Vec a, Vec b) {
  const int8x16_t sb = vreinterpretq_s8_u8(b);
  const int16x8_t low =
      vmulq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(a))), vmovl_s8(vget_low_s8(sb)));
  const int16x8_t high = vmulq_s16(vreinterpretq_s16_u16(vmovl_high_u8(a)), vmovl_high_s8(sb));
  return vreinterpretq_u8_s16(vqaddq_s16(vuzp1q_s16(low, high), vuzp2q_s16(low, high)));
}
// Sums of the absolute differences of each half's eight bytes, in the low bits of its 64 bits.
inline Vec _mm_sad_epu8(Vec a, Vec b) {
  return vreinterpretq_u8_u64(vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vabdq_u8(a, b)))));
}

// Shifts of each lane; a count of the lane width or more gives 0.
inline Vec _mm_slli_epi16(Vec a, int n) {
  return FromU16(vshlq_u16(U16(a), vdupq_n_s16(static_cast<int16_t>(n > 16 ? 16 : n))));
}
inline Vec _mm_srli_epi16(Vec a, int n) {
  return FromU16(vshlq_u16(U16(a), vdupq_n_s16(static_cast<int16_t>(n > 16 ? -16 : -n))));
}
inline Vec _mm_slli_epi32(Vec a, int n) {
  return FromU32(vshlq_u32(U32(a), vdupq_n_s32(n > 32 ? 32 : n)));
}
inline Vec _mm_srli_epi32(Vec a, int n) {
  return FromU32(vshlq_u32(U32(a), vdupq_n_s32(n > 32 ? -32 : -n)));
}

// Whole-register byte shifts toward the higher (slli) or lower (srli) bytes, filling with 0: a
// table lookup whose out-of-range indices give 0.
inline Vec _mm_slli_si128(Vec a, int n) {
  return vqtbl1q_u8(a, vsubq_u8(Iota(), vdupq_n_u8(static_cast<uint8_t>(n > 16 ? 16 : n))));
}
inline Vec _mm_srli_si128(Vec a, int n) {
  return vqtbl1q_u8(a, vaddq_u8(Iota(), vdupq_n_u8(static_cast<uint8_t>(n > 16 ? 16 : n))));
}

// Byte shuffle: an index with its top bit set gives 0, otherwise its low four bits pick.
inline Vec _mm_shuffle_epi8(Vec a, Vec indices) {
  return vqtbl1q_u8(a, vandq_u8(indices, vdupq_n_u8(0x8F)));
}
// 32-bit lanes picked by the four 2-bit fields of order.
inline Vec _mm_shuffle_epi32(Vec a, int order) {
  uint8_t bytes[16];
  for (int lane = 0; lane < 4; ++lane)
    for (int k = 0; k < 4; ++k)
      bytes[lane * 4 + k] = static_cast<uint8_t>(((order >> (2 * lane)) & 3) * 4 + k);
  return vqtbl1q_u8(a, vld1q_u8(bytes));
}

// Interleaving.
inline Vec _mm_unpacklo_epi8(Vec a, Vec b) {
  return vzip1q_u8(a, b);
}
inline Vec _mm_unpackhi_epi8(Vec a, Vec b) {
  return vzip2q_u8(a, b);
}
inline Vec _mm_unpacklo_epi16(Vec a, Vec b) {
  return FromU16(vzip1q_u16(U16(a), U16(b)));
}
inline Vec _mm_unpackhi_epi16(Vec a, Vec b) {
  return FromU16(vzip2q_u16(U16(a), U16(b)));
}
inline Vec _mm_unpackhi_epi64(Vec a, Vec b) {
  return vreinterpretq_u8_u64(vzip2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}

// Narrowing with saturation: signed 16 bits to unsigned (packus) or signed (packs) bytes.
inline Vec _mm_packus_epi16(Vec a, Vec b) {
  return vcombine_u8(vqmovun_s16(S16(a)), vqmovun_s16(S16(b)));
}
inline Vec _mm_packs_epi16(Vec a, Vec b) {
  return vreinterpretq_u8_s8(vcombine_s8(vqmovn_s16(S16(a)), vqmovn_s16(S16(b))));
}

// Lanes out.
inline int _mm_movemask_epi8(Vec a) {
  static constexpr int8_t kShifts[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
  const uint8x16_t bits = vshlq_u8(vshrq_n_u8(a, 7), vld1q_s8(kShifts));
  return static_cast<int>(vaddv_u8(vget_low_u8(bits))) |
         (static_cast<int>(vaddv_u8(vget_high_u8(bits))) << 8);
}
inline int _mm_cvtsi128_si32(Vec a) {
  return vgetq_lane_s32(vreinterpretq_s32_u8(a), 0);
}
inline long long _mm_cvtsi128_si64(Vec a) {
  return vgetq_lane_s64(vreinterpretq_s64_u8(a), 0);
}
inline int _mm_extract_epi16(Vec a, int lane) {
  uint16_t lanes[8];
  vst1q_u16(lanes, U16(a));
  return lanes[lane & 7];
}

}  // namespace platform::utf::neon
