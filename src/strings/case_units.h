// What one pair of UTF-16 code units, at the same position of two equally long texts, decides
// about their equality ignoring case, without case tables.
//
// Simple case folding keeps the number of UTF-16 units of every code point, so two texts are
// equal ignoring case exactly when their folded forms are equal unit for unit. A pair decides
// on its own when both units are identical (kSame), when both are ASCII (folding is ASCII
// lowercasing there), or when one of them lies in a script without case, which nothing folds
// into or out of (CJK, kana, Hangul syllables): a different unit then can never fold alike
// (kDiffer). Anything else needs the platform's comparison (kUnknown). These facts about the
// Unicode case data are checked over every code point by the tests.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace ry {

enum class UnitMatch : uint8_t { kSame, kDiffer, kUnknown };

inline constexpr uint32_t AsciiFold(uint32_t c) {
  return c - 'A' < 26 ? c + ('a' - 'A') : c;
}

// A unit of a range in which every code point folds to itself and no other code point folds.
inline constexpr bool IsCaselessUnit(uint32_t u) {
  return (u - 0x3040 < 0xA000 - 0x3040) || (u - 0xAC00 < 0xD7A4 - 0xAC00);
}

inline constexpr UnitMatch CompareUnits(char16_t x, char16_t y) {
  if (x == y) return UnitMatch::kSame;
  if ((x | y) < 0x80) return AsciiFold(x) == AsciiFold(y) ? UnitMatch::kSame : UnitMatch::kDiffer;
  if (IsCaselessUnit(x) || IsCaselessUnit(y)) return UnitMatch::kDiffer;
  return UnitMatch::kUnknown;
}

}  // namespace ry
