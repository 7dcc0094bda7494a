// Case folding and comparison ignoring case, against ICU. The input is two UTF-16 texts (the
// first two bytes give the first one's length in units, the rest split there); every code point
// of both folds as u_foldCase does, CompareStringEx orders them as a code-point comparison of
// ICU's simple foldings (a lone surrogate standing for itself), and the strings layer's
// equalities agree with it: equal ignoring case exactly when the unit counts match and the
// comparison finds them equal, in UTF-16 and, for texts that convert, in UTF-8.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/common/case_fold.h"
#include "platform/text.h"
#include "runtime/runtime_lifecycle.h"
#include "strings/compare.h"

namespace {

// ICU's simple folding, compared code point by code point in code-point order.
int32_t ReferenceCompare(const std::u16string& a, const std::u16string& b) {
  int32_t i = 0;
  int32_t j = 0;
  const auto na = static_cast<int32_t>(a.size());
  const auto nb = static_cast<int32_t>(b.size());
  while (i < na && j < nb) {
    UChar32 ca;
    UChar32 cb;
    U16_NEXT(a.data(), i, na, ca);
    U16_NEXT(b.data(), j, nb, cb);
    ca = u_foldCase(ca, U_FOLD_CASE_DEFAULT);
    cb = u_foldCase(cb, U_FOLD_CASE_DEFAULT);
    if (ca != cb) return ca < cb ? platform::CSTR_LESS_THAN : platform::CSTR_GREATER_THAN;
  }
  if (i < na) return platform::CSTR_GREATER_THAN;
  if (j < nb) return platform::CSTR_LESS_THAN;
  return platform::CSTR_EQUAL;
}

void CheckFolding(const std::u16string& s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U16_NEXT(s.data(), i, n, c);
    RY_FUZZ_CHECK(platform::SimpleCaseFold(static_cast<uint32_t>(c)) ==
                  static_cast<uint32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
  }
}

// Strict UTF-16 of UTF-8 bytes, or false when they are ill-formed.
bool StrictUtf16(const std::string& s, std::u16string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->assign(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out->data(), length, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

// Strict UTF-8 of s, or false when s holds a lone surrogate.
bool StrictUtf8(const std::u16string& s, std::string* out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out->assign(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out->data(), length, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ry::IsFailure(ry::StartRuntime())) {
    std::fprintf(stderr,
                 "case_fold_fuzz: the runtime did not start (system/ beside the binary?)\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t first;
  std::memcpy(&first, data, 2);
  std::u16string all((size - 2) / 2, u'\0');
  std::memcpy(all.data(), data + 2, all.size() * 2);
  const size_t split = first <= all.size() ? first : all.size();
  const std::u16string a = all.substr(0, split);
  const std::u16string b = all.substr(split);
  CheckFolding(all);

  const int32_t want = ReferenceCompare(a, b);
  const int32_t got = platform::CompareStringEx(
      u"", platform::NORM_IGNORECASE, a.data(), static_cast<int32_t>(a.size()), b.data(),
      static_cast<int32_t>(b.size()), nullptr, nullptr, 0);
  RY_FUZZ_CHECK(got == want);
  // Reversed, the order reverses.
  const int32_t back = platform::CompareStringEx(
      u"", platform::NORM_IGNORECASE, b.data(), static_cast<int32_t>(b.size()), a.data(),
      static_cast<int32_t>(a.size()), nullptr, nullptr, 0);
  RY_FUZZ_CHECK(back == 4 - want);

  const bool same_units = a.size() == b.size();
  const bool equal = same_units && want == platform::CSTR_EQUAL;
  if (same_units) RY_FUZZ_CHECK(ry::EqualIgnoringCaseUtf16(a.data(), b.data(), a.size()) == equal);
  const ry::StringSpan sa{a.size() * 2, a.data()};
  const ry::StringSpan sb{b.size() * 2, b.data()};
  RY_FUZZ_CHECK(ry::EqualStringsUtf16(&sa, &sb, 1) == (equal ? 1u : 0u));
  RY_FUZZ_CHECK(ry::EqualStringsUtf16(&sa, &sb, 0) == (a == b ? 1u : 0u));

  // In UTF-8, texts of different byte lengths are never equal, even when their UTF-16 forms are.
  std::string a8;
  std::string b8;
  const bool a_ok = StrictUtf8(a, &a8);
  const bool b_ok = StrictUtf8(b, &b8);
  if (a_ok && b_ok) {
    const ry::StringSpan ua{a8.size(), a8.data()};
    const ry::StringSpan ub{b8.size(), b8.data()};
    RY_FUZZ_CHECK(ry::EqualStringsUtf8(&ua, &ub, 1) == (equal && a8.size() == b8.size() ? 1u : 0u));
    RY_FUZZ_CHECK(ry::EqualStringsUtf8(&ua, &ub, 0) == (a8 == b8 ? 1u : 0u));
  }

  // The same bytes read as UTF-8: ill-formed text is equal to nothing ignoring case.
  const std::string raw(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t cut = first <= raw.size() ? first : raw.size();
  const std::string ra = raw.substr(0, cut);
  const std::string rb = raw.substr(cut);
  std::u16string wa;
  std::u16string wb;
  bool want_equal = false;
  if (StrictUtf16(ra, &wa) && StrictUtf16(rb, &wb))
    want_equal = ra.size() == rb.size() && wa.size() == wb.size() &&
                 ReferenceCompare(wa, wb) == platform::CSTR_EQUAL;
  const ry::StringSpan ua{ra.size(), ra.data()};
  const ry::StringSpan ub{rb.size(), rb.data()};
  RY_FUZZ_CHECK(ry::EqualStringsUtf8(&ua, &ub, 1) == (want_equal ? 1u : 0u));
  return 0;
}
