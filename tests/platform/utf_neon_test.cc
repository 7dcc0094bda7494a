// The NEON forms of the SSE operations the UTF kernels use, against the operations' definitions
// written lane by lane, on random registers and on the edges the kernels do not reach today
// (saturation, shuffle indices with the top bit set, shifts of a whole lane or more).

#include <gtest/gtest.h>

#if defined(__aarch64__) && defined(__ARM_NEON)

#include <cstdint>
#include <cstring>
#include <random>

#include "platform/common/utf_neon.h"

namespace {

using namespace platform::utf::neon;

// Compares the NEON versions of the _mm_ operations with scalar code that computes the same result
// one lane at a time. A round draws random registers as Bytes, builds the expected registers with
// SetLane or by byte index, and runs the vector form through ToVec and FromVec. Same then compares
// all 16 bytes, while operations that return an integer are compared directly. The generator has a
// fixed seed, so a round number in a failure message leads back to the same input.
struct Bytes {
  uint8_t b[16];
};

Vec ToVec(const Bytes& x) {
  return vld1q_u8(x.b);
}
Bytes FromVec(Vec v) {
  Bytes x;
  vst1q_u8(x.b, v);
  return x;
}
// Lane i starts at byte i * sizeof(T), so 16-bit lane 3 is bytes 6 and 7. memcpy avoids the
// alignment and aliasing rules a pointer cast would break.
template <typename T>
T Lane(const Bytes& x, int i) {
  T t;
  std::memcpy(&t, x.b + i * sizeof(T), sizeof(T));
  return t;
}
template <typename T>
void SetLane(Bytes* x, int i, T t) {
  std::memcpy(x->b + i * sizeof(T), &t, sizeof(T));
}
// Takes 32 bits so that a sum of two products arrives whole and is clamped once: 40000 becomes
// 32767.
int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
uint8_t SaturateU8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
int8_t Saturate8(int v) {
  return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
}

bool Same(const Bytes& a, const Bytes& b) {
  return std::memcmp(a.b, b.b, 16) == 0;
}

class NeonOperations : public testing::Test {
 protected:
  Bytes Random() {
    Bytes x;
    for (auto& byte : x.b) {
      // Mostly the extremes, where saturation and sign matter.
      const uint32_t pick = rng_() % 4;
      byte = pick == 0 ? 0x00 : pick == 1 ? 0xFF : pick == 2 ? 0x80 : static_cast<uint8_t>(rng_());
    }
    return x;
  }
  // Each test gets a new fixture, so its sequence starts from the seed whatever ran before it.
  std::mt19937 rng_{2027};
};

TEST_F(NeonOperations, ArithmeticAndNarrowingMatchTheirDefinitions) {
  for (int round = 0; round < 2000; ++round) {
    const Bytes a = Random(), b = Random();
    Bytes packus, packs, maddubs, madd, sad, subs, lt;
    for (int i = 0; i < 8; ++i) {
      // The first operand fills the low 8 bytes and the second the high 8. Lanes are read as
      // signed, so 0x8080 is negative and packs to 0, not 255.
      packus.b[i] = SaturateU8(Lane<int16_t>(a, i));
      packus.b[i + 8] = SaturateU8(Lane<int16_t>(b, i));
      packs.b[i] = static_cast<uint8_t>(Saturate8(Lane<int16_t>(a, i)));
      packs.b[i + 8] = static_cast<uint8_t>(Saturate8(Lane<int16_t>(b, i)));
      // Bytes of a are unsigned and bytes of b signed. Two products of 255 and -128 add up to
      // -65280, which saturates to -32768.
      SetLane<int16_t>(&maddubs, i,
                       Saturate16(a.b[2 * i] * static_cast<int8_t>(b.b[2 * i]) +
                                  a.b[2 * i + 1] * static_cast<int8_t>(b.b[2 * i + 1])));
    }
    for (int i = 0; i < 4; ++i) {
      // Four factors of -32768 give 2147483648, one more than an int32_t holds. The sum is
      // therefore formed in 64 bits and then wrapped, not saturated, to 0x80000000.
      const int64_t sum = int64_t{Lane<int16_t>(a, 2 * i)} * Lane<int16_t>(b, 2 * i) +
                          int64_t{Lane<int16_t>(a, 2 * i + 1)} * Lane<int16_t>(b, 2 * i + 1);
      SetLane<int32_t>(&madd, i, static_cast<int32_t>(static_cast<uint32_t>(sum)));
    }
    // Each half adds up eight absolute differences, at most 8 * 255 = 2040, and the rest of its
    // 64-bit lane is 0.
    for (int half = 0; half < 2; ++half) {
      uint64_t total = 0;
      for (int i = 0; i < 8; ++i) {
        const int d = a.b[half * 8 + i] - b.b[half * 8 + i];
        total += static_cast<uint64_t>(d < 0 ? -d : d);
      }
      SetLane<uint64_t>(&sad, half, total);
    }
    for (int i = 0; i < 16; ++i) {
      subs.b[i] = SaturateU8(a.b[i] - b.b[i]);
      // The comparison is signed: 0x80 is -128 and so less than 0x00.
      lt.b[i] = static_cast<int8_t>(a.b[i]) < static_cast<int8_t>(b.b[i]) ? 0xFF : 0;
    }
    const Vec va = ToVec(a), vb = ToVec(b);
    EXPECT_TRUE(Same(FromVec(_mm_packus_epi16(va, vb)), packus)) << round;
    EXPECT_TRUE(Same(FromVec(_mm_packs_epi16(va, vb)), packs)) << round;
    EXPECT_TRUE(Same(FromVec(_mm_maddubs_epi16(va, vb)), maddubs)) << round;
    EXPECT_TRUE(Same(FromVec(_mm_madd_epi16(va, vb)), madd)) << round;
    EXPECT_TRUE(Same(FromVec(_mm_sad_epu8(va, vb)), sad)) << round;
    EXPECT_TRUE(Same(FromVec(_mm_subs_epu8(va, vb)), subs)) << round;
    EXPECT_TRUE(Same(FromVec(_mm_cmplt_epi8(va, vb)), lt)) << round;
  }
}

TEST_F(NeonOperations, MovesShiftsAndShufflesMatchTheirDefinitions) {
  for (int round = 0; round < 500; ++round) {
    const Bytes a = Random(), indices = Random();
    const Vec va = ToVec(a);
    Bytes shuffled;
    int mask = 0;
    for (int i = 0; i < 16; ++i) {
      // A set top bit yields 0. Otherwise the low four bits choose the byte, so index 0x13 picks
      // byte 3.
      shuffled.b[i] = (indices.b[i] & 0x80) != 0 ? 0 : a.b[indices.b[i] & 15];
      mask |= (a.b[i] >> 7) << i;
    }
    EXPECT_TRUE(Same(FromVec(_mm_shuffle_epi8(va, ToVec(indices))), shuffled)) << round;
    EXPECT_EQ(_mm_movemask_epi8(va), mask) << round;
    // These shifts count bytes. At 16 nothing of the register is left, and both results are all
    // zero.
    for (int n = 0; n <= 16; ++n) {
      Bytes left, right;
      for (int i = 0; i < 16; ++i) {
        left.b[i] = i >= n ? a.b[i - n] : 0;
        right.b[i] = i + n < 16 ? a.b[i + n] : 0;
      }
      EXPECT_TRUE(Same(FromVec(_mm_slli_si128(va, n)), left)) << n;
      EXPECT_TRUE(Same(FromVec(_mm_srli_si128(va, n)), right)) << n;
    }
    // Counts run past both lane widths. The expected value is then 0, chosen explicitly because
    // C++ leaves a shift by 32 or more undefined for these operands.
    for (int n = 0; n <= 33; ++n) {
      Bytes l16, r16, l32, r32;
      for (int i = 0; i < 8; ++i) {
        const uint16_t v = Lane<uint16_t>(a, i);
        SetLane<uint16_t>(&l16, i, n >= 16 ? 0 : static_cast<uint16_t>(v << n));
        SetLane<uint16_t>(&r16, i, n >= 16 ? 0 : static_cast<uint16_t>(v >> n));
      }
      for (int i = 0; i < 4; ++i) {
        const uint32_t v = Lane<uint32_t>(a, i);
        SetLane<uint32_t>(&l32, i, n >= 32 ? 0 : v << n);
        SetLane<uint32_t>(&r32, i, n >= 32 ? 0 : v >> n);
      }
      EXPECT_TRUE(Same(FromVec(_mm_slli_epi16(va, n)), l16)) << n;
      EXPECT_TRUE(Same(FromVec(_mm_srli_epi16(va, n)), r16)) << n;
      EXPECT_TRUE(Same(FromVec(_mm_slli_epi32(va, n)), l32)) << n;
      EXPECT_TRUE(Same(FromVec(_mm_srli_epi32(va, n)), r32)) << n;
    }
    // Each result lane takes two bits of the order, lowest first. 0x4E reads 2, 3, 0, 1 and swaps
    // the halves; 0x1B reads 3, 2, 1, 0 and reverses the lanes.
    for (int order : {0x4E, 0xB1, 0x1B, 0x00, 0xFF}) {
      Bytes picked;
      for (int lane = 0; lane < 4; ++lane)
        SetLane<uint32_t>(&picked, lane, Lane<uint32_t>(a, (order >> (2 * lane)) & 3));
      EXPECT_TRUE(Same(FromVec(_mm_shuffle_epi32(va, order)), picked)) << order;
    }
    // The lane comes back zero-extended: 0xFFFF must read as 65535, not -1.
    EXPECT_EQ(_mm_extract_epi16(va, 4), Lane<uint16_t>(a, 4));
    EXPECT_EQ(_mm_cvtsi128_si32(va), Lane<int32_t>(a, 0));
    EXPECT_EQ(_mm_cvtsi128_si64(va), Lane<int64_t>(a, 0));
  }
}

}  // namespace

#endif
