#include "strings/search.h"

#include <cstring>

#include "platform/text.h"
#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "strings/case_units.h"
#include "strings/compare.h"
#include "strings/encoding.h"
#include "strings/encoding_traits.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxIndex = 0x7fffffff;

enum class Direction { kFirst, kLast };

using strings_internal::Utf16;
using strings_internal::Utf8;

// The first of the windows 0 .. windows - 1, tried in the direction's order, that matches.
template <typename Matches>
uint64_t FirstWindow(uint64_t windows, Direction direction, Matches matches) {
  if (direction == Direction::kFirst) {
    for (uint64_t i = 0; i < windows; ++i) {
      if (matches(i)) return i;
    }
  } else {
    for (uint64_t i = windows; i-- > 0;) {
      if (matches(i)) return i;
    }
  }
  return kNotFound;
}

// Exact search over n units of text for m units of pattern (n >= m > 0). Bytes searched forward
// find the first byte with memchr; the rest is compared with memcmp.
uint64_t FindExact(const char* text, uint64_t n, const char* pattern, uint64_t m,
                   Direction direction) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const uint64_t windows = n - m + 1;
  if (direction == Direction::kFirst) {
    uint64_t i = 0;
    while (i < windows) {
      const void* hit = std::memchr(t + i, p[0], windows - i);
      if (hit == nullptr) return kNotFound;
      i = static_cast<uint64_t>(static_cast<const unsigned char*>(hit) - t);
      if (std::memcmp(t + i + 1, p + 1, m - 1) == 0) return i;
      ++i;
    }
    return kNotFound;
  }
  return FirstWindow(windows, direction, [&](uint64_t i) {
    return t[i] == p[0] && std::memcmp(t + i + 1, p + 1, m - 1) == 0;
  });
}
uint64_t FindExact(const char16_t* t, uint64_t n, const char16_t* p, uint64_t m,
                   Direction direction) {
  return FirstWindow(n - m + 1, direction, [&](uint64_t i) {
    return t[i] == p[0] && std::memcmp(t + i + 1, p + 1, (m - 1) * 2) == 0;
  });
}

// ASCII search ignoring case: for ASCII on both sides, the same as the UTF-16 search of the
// converted texts, and byte offsets are unit indexes.
uint64_t FindAsciiIgnoringCase(const unsigned char* t, uint64_t n, const unsigned char* p,
                               uint64_t m, Direction direction) {
  const uint32_t first = AsciiFold(p[0]);
  return FirstWindow(n - m + 1, direction, [&](uint64_t i) {
    if (AsciiFold(t[i]) != first) return false;
    for (uint64_t k = 1; k < m; ++k) {
      if (AsciiFold(t[i + k]) != AsciiFold(p[k])) return false;
    }
    return true;
  });
}

bool AllAscii(const unsigned char* s, uint64_t length) {
  unsigned char any = 0;
  for (uint64_t i = 0; i < length; ++i) any |= s[i];
  return any < 0x80;
}

template <typename E>
bool Find(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
          Direction direction, Utf8Match* match);

// The search ignoring case over n units of UTF-16 text for m units of pattern (n >= m > 0):
// [start, end) in code units.
bool FindIgnoringCase(Utf16, const StringSpan* /*text*/, const StringSpan* /*pattern*/,
                      const char16_t* t, uint64_t n, const char16_t* p, uint64_t m,
                      Direction direction, Utf8Match* match) {
  const uint64_t windows = n - m + 1;
  if (m > kMaxCompareUnits) {
    // Every window is a comparison that is too long: each one is traced and none matches.
    for (uint64_t i = 0; i < windows; ++i)
      RY_TRACE(EncodingCompareTooLong, TraceStatus(StatusOverflow));
    return false;
  }
  // A window whose first unit already differs needs no comparison.
  const uint64_t found = FirstWindow(windows, direction, [&](uint64_t i) {
    return CompareUnits(t[i], p[0]) != UnitMatch::kDiffer && EqualIgnoringCaseUtf16(t + i, p, m);
  });
  if (found == kNotFound) return false;
  *match = {found, found + m};
  return true;
}

// The UTF-8 length of the first units code units of s (well-formed UTF-16).
uint64_t MeasureUtf8(const char16_t* s, uint64_t units) {
  if (units == 0) return 0;
  const int32_t bytes = platform::WideCharToMultiByte(platform::CP_UTF8, 0, s,
                                                      static_cast<int32_t>(units), nullptr, 0);
  return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}

// The search ignoring case over n bytes of UTF-8 text for m bytes of pattern (n >= m > 0):
// in place for ASCII, else over the texts converted to UTF-16; [start, end) in bytes.
bool FindIgnoringCase(Utf8, const StringSpan* text, const StringSpan* pattern,
                      const char* text_chars, uint64_t n, const char* pattern_chars, uint64_t m,
                      Direction direction, Utf8Match* match) {
  const auto* t = reinterpret_cast<const unsigned char*>(text_chars);
  const auto* p = reinterpret_cast<const unsigned char*>(pattern_chars);
  if (n <= kMaxIndex && AllAscii(t, n) && AllAscii(p, m)) {
    const uint64_t found = FindAsciiIgnoringCase(t, n, p, m, direction);
    if (found == kNotFound) return false;
    *match = {found, found + m};
    return true;
  }
  const bool first = direction == Direction::kFirst;
  StringObject* wt = nullptr;
  Status status = ConvertUtf8ToUtf16(0, text, &wt, kSearchTag);
  if (IsFailure(status)) {
    if (first) {
      RY_TRACE(EncodingFindTextConvertFailed, TraceStatus(status));
    } else {
      RY_TRACE(EncodingFindLastTextConvertFailed, TraceStatus(status));
    }
    return false;
  }
  StringObject* wp = nullptr;
  status = ConvertUtf8ToUtf16(0, pattern, &wp, kSearchTag);
  if (IsFailure(status)) {
    if (first) {
      RY_TRACE(EncodingFindPatternConvertFailed, TraceStatus(status));
    } else {
      RY_TRACE(EncodingFindLastPatternConvertFailed, TraceStatus(status));
    }
    ReleaseObject(wt);
    return false;
  }
  const auto* units = static_cast<const char16_t*>(wt->text.chars);
  const uint64_t pattern_units = wp->text.length / 2;
  Utf8Match unit_match;
  bool ok = false;
  if (!Find<Utf16>(SpanOf(wt), SpanOf(wp), 1, direction, &unit_match)) {
    ok = false;
  } else if (unit_match.start > kMaxIndex) {
    if (first) {
      RY_TRACE(EncodingFindIndexOverflow, TraceStatus(StatusOverflow));
    } else {
      RY_TRACE(EncodingFindLastIndexOverflow, TraceStatus(StatusOverflow));
    }
  } else {
    // Both ends of a match of a well-formed pattern lie on character boundaries of the text.
    const uint64_t k = unit_match.start;
    const uint64_t start = MeasureUtf8(units, k);
    *match = {start, start + MeasureUtf8(units + k, pattern_units)};
    ok = true;
  }
  ReleaseObject(wp);
  ReleaseObject(wt);
  return ok;
}

// The search in encoding E: the match [start, end) in code units, or false when absent (*match
// is then {kNotFound, kNotFound}). Lengths are read in whole code units.
template <typename E>
bool Find(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
          Direction direction, Utf8Match* match) {
  *match = {kNotFound, kNotFound};
  const uint64_t n = text->length / E::kUnitSize;
  const uint64_t m = pattern->length / E::kUnitSize;
  if (m == 0) {
    const uint64_t at = direction == Direction::kFirst ? 0 : n;
    *match = {at, at};
    return true;
  }
  if (n < m) return false;
  const auto* t = static_cast<const typename E::Unit*>(text->chars);
  const auto* p = static_cast<const typename E::Unit*>(pattern->chars);
  if (ignore_case != 0) return FindIgnoringCase(E{}, text, pattern, t, n, p, m, direction, match);
  const uint64_t found = FindExact(t, n, p, m, direction);
  if (found == kNotFound) return false;
  *match = {found, found + m};
  return true;
}

// The start of the match, or kNotFound.
template <typename E>
uint64_t FindStart(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                   Direction direction) {
  Utf8Match match;
  return Find<E>(text, pattern, ignore_case, direction, &match) ? match.start : kNotFound;
}

}  // namespace

uint64_t FindStringUtf16(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case) {
  return FindStart<Utf16>(text, pattern, ignore_case, Direction::kFirst);
}

uint64_t FindLastStringUtf16(const StringSpan* text, const StringSpan* pattern,
                             uint32_t ignore_case) {
  return FindStart<Utf16>(text, pattern, ignore_case, Direction::kLast);
}

uint64_t FindStringUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case) {
  return FindStart<Utf8>(text, pattern, ignore_case, Direction::kFirst);
}

uint64_t FindLastStringUtf8(const StringSpan* text, const StringSpan* pattern,
                            uint32_t ignore_case) {
  return FindStart<Utf8>(text, pattern, ignore_case, Direction::kLast);
}

bool FindMatchUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                   Utf8Match* match) {
  return Find<Utf8>(text, pattern, ignore_case, Direction::kFirst, match);
}

bool FindLastMatchUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                       Utf8Match* match) {
  return Find<Utf8>(text, pattern, ignore_case, Direction::kLast, match);
}

}  // namespace ry
