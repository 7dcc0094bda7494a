/*
 * Settles equality with the cheapest test that can decide it. Unequal byte lengths, empty texts
 * and exact comparisons are finished before case matters. Ignoring case, both variants end in one
 * UTF-16 routine that walks the units and asks the platform only about pairs it cannot settle.
 * UTF-8 reaches that routine through two temporary conversions, unless both texts are ASCII and
 * can be folded byte by byte.
 */
#include "strings/compare.h"

#include <cstring>

#include "platform/text.h"
#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "strings/case_units.h"
#include "strings/encoding.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// ORs all bytes together and tests the sum once: 0x41 | 0xC3 is 0xC3, so one byte with its top bit
// set is enough to fail.
bool AllAscii(const unsigned char* s, uint64_t length) {
  unsigned char any = 0;
  for (uint64_t i = 0; i < length; ++i) any |= s[i];
  return any < 0x80;
}

bool EqualAsciiIgnoringCase(const unsigned char* a, const unsigned char* b, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    if (AsciiFold(a[i]) != AsciiFold(b[i])) return false;
  }
  return true;
}

}  // namespace

bool EqualIgnoringCaseUtf16(const char16_t* a, const char16_t* b, uint64_t units) {
  if (units > kMaxCompareUnits) {
    RY_TRACE(EncodingCompareTooLong, TraceStatus(StatusOverflow));
    return false;
  }
  // An unknown pair does not end the loop, because a later pair that differs still answers false
  // without a platform call.
  bool undecided = false;
  for (uint64_t i = 0; i < units; ++i) {
    switch (CompareUnits(a[i], b[i])) {
      case UnitMatch::kSame: break;
      case UnitMatch::kDiffer: return false;
      case UnitMatch::kUnknown: undecided = true; break;
    }
  }
  if (!undecided) return true;
  // Cannot truncate: the limit checked above is the largest int32_t.
  const auto n = static_cast<int32_t>(units);
  // A failed platform call returns 0, which is not CSTR_EQUAL and so reads as different.
  return platform::CompareStringEx(u"", platform::NORM_IGNORECASE, a, n, b, n, nullptr, nullptr,
                                   0) == platform::CSTR_EQUAL;
}

uint32_t EqualStringsUtf16(const StringSpan* a, const StringSpan* b, uint32_t ignore_case) {
  const uint64_t length = a->length;
  if (length != b->length) return 0;
  // Returns before chars is read, so an empty text may carry a null pointer.
  if (length == 0) return 1;
  if (ignore_case == 0) return std::memcmp(a->chars, b->chars, length) == 0 ? 1 : 0;
  return EqualIgnoringCaseUtf16(static_cast<const char16_t*>(a->chars),
                                static_cast<const char16_t*>(b->chars), length / 2)
             ? 1
             : 0;
}

uint32_t EqualStringsUtf8(const StringSpan* a, const StringSpan* b, uint32_t ignore_case) {
  const uint64_t length = a->length;
  if (length != b->length) return 0;
  if (length == 0) return 1;
  const auto* pa = static_cast<const unsigned char*>(a->chars);
  const auto* pb = static_cast<const unsigned char*>(b->chars);
  if (ignore_case == 0) return std::memcmp(pa, pb, length) == 0 ? 1 : 0;
  // ASCII converts to the same units and can neither fail nor change length: compare in place.
  if (length <= kMaxCompareUnits && AllAscii(pa, length) && AllAscii(pb, length)) {
    return EqualAsciiIgnoringCase(pa, pb, length) ? 1 : 0;
  }
  StringObject* wa = nullptr;
  Status status = ConvertUtf8ToUtf16(0, a, &wa, kCompareTag);
  if (IsFailure(status)) {
    RY_TRACE(EncodingEqualFirstConvertFailed, TraceStatus(status));
    return 0;
  }
  StringObject* wb = nullptr;
  status = ConvertUtf8ToUtf16(0, b, &wb, kCompareTag);
  if (IsFailure(status)) {
    RY_TRACE(EncodingEqualSecondConvertFailed, TraceStatus(status));
    // The first conversion succeeded, so its object must be released on this path too.
    ReleaseObject(wa);
    return 0;
  }
  uint32_t equal = 0;
  // Equal UTF-8 lengths do not imply equal UTF-16 lengths: the three bytes E2 82 AC become one
  // unit, "abc" becomes three. The call below takes a single count for both texts and would read
  // past the shorter one.
  if (wa->text.length == wb->text.length) {
    equal =
        EqualIgnoringCaseUtf16(static_cast<const char16_t*>(wa->text.chars),
                               static_cast<const char16_t*>(wb->text.chars), wa->text.length / 2)
            ? 1
            : 0;
  }
  ReleaseObject(wa);
  ReleaseObject(wb);
  return equal;
}

}  // namespace ry
