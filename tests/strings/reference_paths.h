// Plain reference paths: comparison, search, replacement and sanitizing done the slow way, one
// window and one platform comparison at a time, to hold the host's fast paths against. They
// also list the encoding-component trace messages the same steps send (conversion failures).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"
#include "base/status.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry::test::reference {

// All bits set cannot be a real index. Zero would not do as the marker, because it is the answer
// for a match at the very start.
inline constexpr uint64_t kAbsent = ~uint64_t{0};

// The platform comparison of n units, as the one equality ignoring case defines it.
inline bool EqualIgnoringCase(const char16_t* a, const char16_t* b, size_t n) {
  // The lengths are passed explicitly because a window inside a text has no terminator. A failed
  // comparison returns 0, which is not CSTR_EQUAL, so it counts as unequal.
  return platform::CompareStringEx(u"", platform::NORM_IGNORECASE, a, static_cast<int32_t>(n), b,
                                   static_cast<int32_t>(n), nullptr, nullptr, 0) ==
         platform::CSTR_EQUAL;
}

// The result is an index in code units, not bytes.
inline uint64_t Find16(const std::u16string& t, const std::u16string& p, bool ignore_case,
                       bool last) {
  if (p.empty()) return last ? t.size() : 0;
  if (t.size() < p.size()) return kAbsent;
  // The size check above keeps this subtraction from wrapping. A text of 5 units and a pattern of
  // 2 give 4 windows, at 0 to 3.
  const size_t windows = t.size() - p.size() + 1;
  for (size_t w = 0; w < windows; ++w) {
    // Searching for the last match visits the windows from the end, 3, 2, 1, 0 in that example, so
    // the first hit can be returned at once.
    const size_t i = last ? windows - 1 - w : w;
    const bool match = ignore_case ? EqualIgnoringCase(t.data() + i, p.data(), p.size())
                                   : std::memcmp(t.data() + i, p.data(), p.size() * 2) == 0;
    if (match) return i;
  }
  return kAbsent;
}

// Strict conversion as the host's ConvertUtf8ToUtf16 does it; on failure records the
// converter's trace and returns nothing.
inline std::optional<std::u16string> Strict16(const std::string& s, std::vector<Message>* traces) {
  // The platform call rejects a zero length, so without this an empty string would be traced as a
  // failed conversion.
  if (s.empty()) return std::u16string();
  const int32_t n = platform::MultiByteToWideChar(platform::CP_UTF8, platform::MB_ERR_INVALID_CHARS,
                                                  s.data(), static_cast<int32_t>(s.size()),
                                                  nullptr, 0);
  if (n <= 0) {
    // The last error is read before any other platform call can replace it.
    traces->push_back(U32MessageOf<trace::EncodingUtf8ToUtf16SizingFailed>(platform::GetLastError()));
    return std::nullopt;
  }
  std::u16string out(static_cast<size_t>(n), u'\0');
  platform::MultiByteToWideChar(platform::CP_UTF8, platform::MB_ERR_INVALID_CHARS, s.data(),
                                static_cast<int32_t>(s.size()), out.data(), n);
  return out;
}

// Strict16 drops the reason when it returns nothing, so its callers report this fixed status in
// their own trace.
inline int64_t IllFormedStatus() {
  return StatusFromWin32Error(platform::ERROR_NO_UNICODE_TRANSLATION);
}

// Zero units are answered here because the platform call treats a zero length as an error.
inline uint64_t Utf8Length(const char16_t* s, size_t units) {
  if (units == 0) return 0;
  return static_cast<uint64_t>(platform::WideCharToMultiByte(
      platform::CP_UTF8, 0, s, static_cast<int32_t>(units), nullptr, 0));
}

// The result is a byte offset in t. The two length checks come before any conversion, so they
// leave no trace even for ill-formed input. They also compare bytes: a three-byte pattern is
// absent from a one-byte text even if the two would be equal ignoring case.
inline uint64_t Find8(const std::string& t, const std::string& p, bool ignore_case, bool last,
                      std::vector<Message>* traces) {
  if (p.empty()) return last ? t.size() : 0;
  if (t.size() < p.size()) return kAbsent;
  if (!ignore_case) {
    const size_t windows = t.size() - p.size() + 1;
    for (size_t w = 0; w < windows; ++w) {
      const size_t i = last ? windows - 1 - w : w;
      if (std::memcmp(t.data() + i, p.data(), p.size()) == 0) return i;
    }
    return kAbsent;
  }
  auto wt = Strict16(t, traces);
  if (!wt) {
    // This follows the sizing message already recorded by Strict16, so each failure leaves two
    // messages in that order. The pattern is not converted after a bad text, so only the text is
    // reported when both are ill-formed.
    traces->push_back(last ? StatusMessageOf<trace::EncodingFindLastTextConvertFailed>(IllFormedStatus())
                           : StatusMessageOf<trace::EncodingFindTextConvertFailed>(IllFormedStatus()));
    return kAbsent;
  }
  auto wp = Strict16(p, traces);
  if (!wp) {
    traces->push_back(last ? StatusMessageOf<trace::EncodingFindLastPatternConvertFailed>(IllFormedStatus())
                           : StatusMessageOf<trace::EncodingFindPatternConvertFailed>(IllFormedStatus()));
    return kAbsent;
  }
  const uint64_t k = Find16(*wt, *wp, true, last);
  // kAbsent must not reach Utf8Length: narrowed to 32 bits it becomes -1, which the platform reads
  // as a null-terminated text.
  if (k == 0 || k == kAbsent) return k;
  // The unit index becomes a byte offset by measuring the text before the match. In "\xC3\xA9"
  // "A", a search for "a" gives k = 1, and that one unit takes 2 bytes, so the result is 2.
  return Utf8Length(wt->data(), k);
}

// Different byte lengths settle the answer before any conversion, so nothing is traced and
// characters that fold together but differ in UTF-8 length stay unequal.
inline bool Equal8(const std::string& a, const std::string& b, bool ignore_case,
                   std::vector<Message>* traces) {
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  auto wa = Strict16(a, traces);
  if (!wa) {
    traces->push_back(StatusMessageOf<trace::EncodingEqualFirstConvertFailed>(IllFormedStatus()));
    return false;
  }
  auto wb = Strict16(b, traces);
  if (!wb) {
    traces->push_back(StatusMessageOf<trace::EncodingEqualSecondConvertFailed>(IllFormedStatus()));
    return false;
  }
  // Equal byte counts do not imply equal unit counts: three bytes may be one unit or three. The
  // sizes are compared first because EqualIgnoringCase reads the same number of units from both
  // sides.
  return wa->size() == wb->size() && EqualIgnoringCase(wa->data(), wb->data(), wa->size());
}

struct Rule8 {
  bool ignore_case;
  std::string pattern, replacement;
};
struct Rule16 {
  bool ignore_case;
  std::u16string pattern, replacement;
};

// At each position the first rule that matches wins, and scanning resumes behind the matched text,
// so replacements are never searched again.
inline std::string Replace8(const std::string& t, const std::vector<Rule8>& rules,
                            std::vector<Message>* traces) {
  std::string out;
  size_t p = 0;
  while (p < t.size()) {
    const Rule8* taken = nullptr;
    for (const Rule8& r : rules) {
      // An empty pattern would match without advancing p and the loop would not end. The
      // subtraction cannot wrap because p is below t.size() here.
      if (r.pattern.empty() || r.pattern.size() > t.size() - p) continue;
      // The window has the pattern's byte count, so ignoring case it is converted each time. One
      // that cuts a character is traced by Equal8 and counts as no match, and later rules are
      // still tried.
      if (Equal8(t.substr(p, r.pattern.size()), r.pattern, r.ignore_case, traces)) {
        taken = &r;
        break;
      }
    }
    if (taken == nullptr) {
      // One byte is copied, not one character, so positions inside a multi-byte character are
      // tried as well.
      out.push_back(t[p++]);
    } else {
      out += taken->replacement;
      p += taken->pattern.size();
    }
  }
  return out;
}

// The same scan as Replace8 in code units. Nothing is converted, so there are no traces to
// collect.
inline std::u16string Replace16(const std::u16string& t, const std::vector<Rule16>& rules) {
  std::u16string out;
  size_t p = 0;
  while (p < t.size()) {
    const Rule16* taken = nullptr;
    for (const Rule16& r : rules) {
      const size_t m = r.pattern.size();
      if (m == 0 || m > t.size() - p) continue;
      const bool match = r.ignore_case ? EqualIgnoringCase(t.data() + p, r.pattern.data(), m)
                                       : std::memcmp(t.data() + p, r.pattern.data(), m * 2) == 0;
      if (match) {
        taken = &r;
        break;
      }
    }
    if (taken == nullptr) {
      out.push_back(t[p++]);
    } else {
      out += taken->replacement;
      p += taken->pattern.size();
    }
  }
  return out;
}

// The lenient round trips of sanitizing.
inline std::string Sanitize8(const std::string& t) {
  if (t.empty()) return t;
  const auto n = static_cast<int32_t>(t.size());
  // Without MB_ERR_INVALID_CHARS, ill-formed input becomes U+FFFD instead of failing the call. The
  // text can grow on the way: "a\xFF" is 2 bytes, then 2 units, then 4 bytes, so each step is
  // sized separately.
  const int32_t units = platform::MultiByteToWideChar(platform::CP_UTF8, 0, t.data(), n, nullptr, 0);
  std::u16string w(static_cast<size_t>(units), u'\0');
  platform::MultiByteToWideChar(platform::CP_UTF8, 0, t.data(), n, w.data(), units);
  const int32_t bytes = platform::WideCharToMultiByte(platform::CP_UTF8, 0, w.data(), units,
                                                      nullptr, 0);
  std::string out(static_cast<size_t>(bytes), '\0');
  platform::WideCharToMultiByte(platform::CP_UTF8, 0, w.data(), units, out.data(), bytes);
  return out;
}

inline std::u16string Sanitize16(const std::u16string& t) {
  if (t.empty()) return t;
  const auto n = static_cast<int32_t>(t.size());
  // An unpaired surrogate has no UTF-8 form and is written as U+FFFD, which the conversion back
  // then keeps.
  const int32_t bytes = platform::WideCharToMultiByte(platform::CP_UTF8, 0, t.data(), n, nullptr, 0);
  std::string s(static_cast<size_t>(bytes), '\0');
  platform::WideCharToMultiByte(platform::CP_UTF8, 0, t.data(), n, s.data(), bytes);
  const int32_t units = platform::MultiByteToWideChar(platform::CP_UTF8, 0, s.data(), bytes,
                                                      nullptr, 0);
  std::u16string out(static_cast<size_t>(units), u'\0');
  platform::MultiByteToWideChar(platform::CP_UTF8, 0, s.data(), bytes, out.data(), units);
  return out;
}

}  // namespace ry::test::reference
