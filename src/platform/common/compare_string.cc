// CompareStringEx ignoring case, by the simple case folding of each code point
// (platform/common/case_fold.h). An unpaired surrogate folds to itself.

#include <cstdint>

#include "platform/common/case_fold.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/text.h"

namespace platform {
namespace {

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Reads the code point at s[*i] (advancing *i) and returns its folding.
uint32_t NextFolded(const char16_t* s, size_t length, size_t* i) {
  const char16_t u = s[*i];
  ++*i;
  if (IsHighSurrogate(u) && *i < length && IsLowSurrogate(s[*i])) {
    const uint32_t c = 0x10000 + ((uint32_t{u} - 0xD800) << 10) + (uint32_t{s[*i]} - 0xDC00);
    ++*i;
    return SimpleCaseFold(c);
  }
  return SimpleCaseFold(u);
}

size_t LengthOf(const char16_t* s, int32_t length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int32_t Fail(uint32_t error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int32_t CompareStringEx(const char16_t* locale_name, uint32_t flags, const char16_t* a,
                        int32_t a_length, const char16_t* b, int32_t b_length,
                        void* version_information, void* reserved, intptr_t /*param*/) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::CompareString, &injected)) return Fail(injected);
  if (flags != NORM_IGNORECASE) return Fail(ERROR_INVALID_FLAGS);
  if (locale_name == nullptr || locale_name[0] != 0 || a == nullptr || b == nullptr ||
      a_length < -1 || b_length < -1 || version_information != nullptr || reserved != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const size_t na = LengthOf(a, a_length);
  const size_t nb = LengthOf(b, b_length);
  size_t i = 0;
  size_t j = 0;
  while (i < na && j < nb) {
    // Equal units that are not surrogates fold alike: skip them without a lookup.
    if (a[i] == b[j] && !IsHighSurrogate(a[i]) && !IsLowSurrogate(a[i])) {
      ++i;
      ++j;
      continue;
    }
    const uint32_t ca = NextFolded(a, na, &i);
    const uint32_t cb = NextFolded(b, nb, &j);
    if (ca != cb) return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (i < na) return CSTR_GREATER_THAN;
  if (j < nb) return CSTR_LESS_THAN;
  return CSTR_EQUAL;
}

}  // namespace platform
