#include "strings/search.h"

#include <cstring>

#include "platform/text.h"
#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "strings/case_units.h"
#include "strings/compare.h"
#include "strings/encoding.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxIndex = 0x7fffffff;

enum class Direction { kFirst, kLast };

// Exact byte search; the first byte is found with memchr, the rest compared with memcmp.
uint64_t FindBytes(const unsigned char* t, uint64_t n, const unsigned char* p, uint64_t m,
                   Direction direction) {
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
  for (uint64_t i = windows; i-- > 0;) {
    if (t[i] == p[0] && std::memcmp(t + i + 1, p + 1, m - 1) == 0) return i;
  }
  return kNotFound;
}

// ASCII search ignoring case: for ASCII on both sides, the same as the UTF-16 search of the
// converted texts, and byte offsets are unit indexes.
uint64_t FindAsciiIgnoringCase(const unsigned char* t, uint64_t n, const unsigned char* p,
                               uint64_t m, Direction direction) {
  const uint64_t windows = n - m + 1;
  const uint32_t first = AsciiFold(p[0]);
  auto matches = [&](uint64_t i) {
    if (AsciiFold(t[i]) != first) return false;
    for (uint64_t k = 1; k < m; ++k) {
      if (AsciiFold(t[i + k]) != AsciiFold(p[k])) return false;
    }
    return true;
  };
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

bool AllAscii(const unsigned char* s, uint64_t length) {
  unsigned char any = 0;
  for (uint64_t i = 0; i < length; ++i) any |= s[i];
  return any < 0x80;
}

// The window search over n units of text for m units of pattern (n >= m > 0), trying windows
// in the direction's order; the first window that matches is the result.
uint64_t FindUnits(const char16_t* t, uint64_t n, const char16_t* p, uint64_t m,
                   uint32_t ignore_case, Direction direction) {
  const uint64_t windows = n - m + 1;
  if (ignore_case == 0) {
    auto matches = [&](uint64_t i) {
      return t[i] == p[0] && std::memcmp(t + i + 1, p + 1, (m - 1) * 2) == 0;
    };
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
  if (m > kMaxCompareUnits) {
    // Every window is a comparison that is too long: each one is traced and none matches.
    for (uint64_t i = 0; i < windows; ++i) RY_TRACE(EncodingCompareTooLong, TraceStatus(StatusOverflow));
    return kNotFound;
  }
  // A window whose first unit already differs needs no comparison.
  auto matches = [&](uint64_t i) {
    return CompareUnits(t[i], p[0]) != UnitMatch::kDiffer && EqualIgnoringCaseUtf16(t + i, p, m);
  };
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

uint64_t FindUtf16(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                   Direction direction) {
  const uint64_t n = text->length / 2;
  const uint64_t m = pattern->length / 2;
  if (m == 0) return direction == Direction::kFirst ? 0 : n;
  if (n < m) return kNotFound;
  return FindUnits(static_cast<const char16_t*>(text->chars), n,
                   static_cast<const char16_t*>(pattern->chars), m, ignore_case, direction);
}

// The UTF-8 length of the first units code units of s (well-formed UTF-16).
uint64_t MeasureUtf8(const char16_t* s, uint64_t units) {
  if (units == 0) return 0;
  const int32_t bytes = platform::WideCharToMultiByte(platform::CP_UTF8, 0, s,
                                                      static_cast<int32_t>(units), nullptr, 0);
  return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}

bool FindUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
              Direction direction, Utf8Match* match) {
  *match = {kNotFound, kNotFound};
  const uint64_t n = text->length;
  const uint64_t m = pattern->length;
  if (m == 0) {
    const uint64_t at = direction == Direction::kFirst ? 0 : n;
    *match = {at, at};
    return true;
  }
  if (n < m) return false;
  const auto* t = static_cast<const unsigned char*>(text->chars);
  const auto* p = static_cast<const unsigned char*>(pattern->chars);
  uint64_t found = kNotFound;
  if (ignore_case == 0) {
    found = FindBytes(t, n, p, m, direction);
    if (found == kNotFound) return false;
    *match = {found, found + m};
    return true;
  }
  if (n <= kMaxIndex && AllAscii(t, n) && AllAscii(p, m)) {
    found = FindAsciiIgnoringCase(t, n, p, m, direction);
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
  const uint64_t k = FindUtf16(SpanOf(wt), SpanOf(wp), 1, direction);
  bool ok = false;
  if (k == kNotFound) {
    ok = false;
  } else if (k > kMaxIndex) {
    if (first) {
      RY_TRACE(EncodingFindIndexOverflow, TraceStatus(StatusOverflow));
    } else {
      RY_TRACE(EncodingFindLastIndexOverflow, TraceStatus(StatusOverflow));
    }
  } else {
    // Both ends of a match of a well-formed pattern lie on character boundaries of the text.
    const uint64_t start = MeasureUtf8(units, k);
    *match = {start, start + MeasureUtf8(units + k, pattern_units)};
    ok = true;
  }
  ReleaseObject(wp);
  ReleaseObject(wt);
  return ok;
}

}  // namespace

uint64_t FindStringUtf16(const StringSpan* text, const StringSpan* pattern,
                         uint32_t ignore_case) {
  return FindUtf16(text, pattern, ignore_case, Direction::kFirst);
}

uint64_t FindLastStringUtf16(const StringSpan* text, const StringSpan* pattern,
                             uint32_t ignore_case) {
  return FindUtf16(text, pattern, ignore_case, Direction::kLast);
}

bool FindMatchUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                   Utf8Match* match) {
  return FindUtf8(text, pattern, ignore_case, Direction::kFirst, match);
}

bool FindLastMatchUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case,
                       Utf8Match* match) {
  return FindUtf8(text, pattern, ignore_case, Direction::kLast, match);
}

uint64_t FindStringUtf8(const StringSpan* text, const StringSpan* pattern, uint32_t ignore_case) {
  Utf8Match match;
  return FindMatchUtf8(text, pattern, ignore_case, &match) ? match.start : kNotFound;
}

uint64_t FindLastStringUtf8(const StringSpan* text, const StringSpan* pattern,
                            uint32_t ignore_case) {
  Utf8Match match;
  return FindLastMatchUtf8(text, pattern, ignore_case, &match) ? match.start : kNotFound;
}

}  // namespace ry
