// Fuzzes the UTF-8/UTF-16 converter: the input is read as UTF-8 and as UTF-16. The sizing and
// conversion passes must agree, strict and lenient modes must agree with each other and with
// ICU, lenient output must be well-formed, and well-formed text must survive a round trip.
// Every implementation the processor can run must give the portable one's results, at room to
// spare and at a capacity the input picks, and write nothing beyond the units it reports.

#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/common/utf_codec.h"
#include "platform/common/utf_codec_testing.h"
#include "platform/text.h"

namespace {

using platform::CP_UTF8;
namespace utf = platform::utf;

void Check(bool condition) {
  if (!condition) std::abort();
}

utf::Result Convert(const uint8_t* in, size_t length, char16_t* out, size_t capacity, bool strict,
                    utf::Path path) {
  return utf::Utf8ToUtf16(in, length, out, capacity, strict, path);
}
utf::Result Convert(const char16_t* in, size_t length, uint8_t* out, size_t capacity, bool strict,
                    utf::Path path) {
  return utf::Utf16ToUtf8(in, length, out, capacity, strict, path);
}

// Each path at each capacity, strict and lenient, beside the portable path.
template <typename In, typename Out>
void ComparePaths(const In* in, size_t length, size_t pick) {
  constexpr Out kSentinel = 0x5A;
  const size_t roomy = 3 * length + 16;
  const size_t capacities[] = {roomy, pick % roomy, length / 2};
  std::vector<Out> expected;
  std::vector<Out> got;
  for (bool strict : {false, true}) {
    for (size_t capacity : capacities) {
      if (capacity == 0) continue;
      expected.assign(capacity + 64, kSentinel);
      const utf::Result want =
          Convert(in, length, expected.data(), capacity, strict, utf::Path::kPortable);
      for (utf::Path path : {utf::Path::kSse2, utf::Path::kSsse3}) {
        if (!utf::PathAvailable(path)) continue;
        got.assign(capacity + 64, kSentinel);
        const utf::Result r = Convert(in, length, got.data(), capacity, strict, path);
        Check(r.units == want.units && r.consumed == want.consumed &&
              r.ill_formed == want.ill_formed && r.overflow == want.overflow);
        Check(got == expected);
      }
      for (size_t k = want.units; k < expected.size(); ++k) Check(expected[k] == kSentinel);
    }
  }
}

std::u16string ToUtf16(const char* in, int32_t length, uint32_t flags, bool* ok) {
  int32_t n = platform::MultiByteToWideChar(CP_UTF8, flags, in, length, nullptr, 0);
  *ok = n > 0;
  if (n <= 0) {
    Check(platform::GetLastError() == platform::ERROR_NO_UNICODE_TRANSLATION);
    return {};
  }
  std::u16string out(static_cast<size_t>(n), u'\0');
  Check(platform::MultiByteToWideChar(CP_UTF8, flags, in, length, out.data(), n) == n);
  // One unit short: the output does not fit.
  if (n > 1) {
    Check(platform::MultiByteToWideChar(CP_UTF8, flags, in, length, out.data(), n - 1) == 0);
    Check(platform::GetLastError() == platform::ERROR_INSUFFICIENT_BUFFER);
  }
  return out;
}

std::string ToUtf8(const char16_t* in, int32_t length, uint32_t flags, bool* ok) {
  int32_t n = platform::WideCharToMultiByte(CP_UTF8, flags, in, length, nullptr, 0);
  *ok = n > 0;
  if (n <= 0) {
    Check(platform::GetLastError() == platform::ERROR_NO_UNICODE_TRANSLATION);
    return {};
  }
  std::string out(static_cast<size_t>(n), '\0');
  Check(platform::WideCharToMultiByte(CP_UTF8, flags, in, length, out.data(), n) == n);
  if (n > 1) {
    Check(platform::WideCharToMultiByte(CP_UTF8, flags, in, length, out.data(), n - 1) == 0);
    Check(platform::GetLastError() == platform::ERROR_INSUFFICIENT_BUFFER);
  }
  return out;
}

void FuzzUtf8(const char* in, int32_t length) {
  bool lenient_ok;
  bool strict_ok;
  const std::u16string lenient = ToUtf16(in, length, 0, &lenient_ok);
  const std::u16string strict = ToUtf16(in, length, platform::MB_ERR_INVALID_CHARS, &strict_ok);
  Check(lenient_ok);
  if (strict_ok) Check(strict == lenient);

  std::u16string icu(lenient.size() + 1, u'\0');
  int32_t icu_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(icu.data(), static_cast<int32_t>(icu.size()), &icu_length, in, length,
                       0xFFFD, nullptr, &status);
  Check(U_SUCCESS(status));
  icu.resize(static_cast<size_t>(icu_length));
  Check(icu == lenient);
  status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &icu_length, in, length, &status);
  Check((status == U_BUFFER_OVERFLOW_ERROR) == strict_ok);

  // The lenient output is well-formed; the strict one converts back to the input.
  bool back_ok;
  const std::string back = ToUtf8(lenient.data(), static_cast<int32_t>(lenient.size()),
                                  platform::WC_ERR_INVALID_CHARS, &back_ok);
  Check(back_ok);
  if (strict_ok) Check(back == std::string(in, static_cast<size_t>(length)));
}

void FuzzUtf16(const char16_t* in, int32_t length) {
  bool lenient_ok;
  bool strict_ok;
  const std::string lenient = ToUtf8(in, length, 0, &lenient_ok);
  const std::string strict = ToUtf8(in, length, platform::WC_ERR_INVALID_CHARS, &strict_ok);
  Check(lenient_ok);
  if (strict_ok) Check(strict == lenient);

  std::string icu(lenient.size() + 1, '\0');
  int32_t icu_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(icu.data(), static_cast<int32_t>(icu.size()), &icu_length, in, length, 0xFFFD,
                     nullptr, &status);
  Check(U_SUCCESS(status));
  icu.resize(static_cast<size_t>(icu_length));
  Check(icu == lenient);
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &icu_length, in, length, &status);
  Check((status == U_BUFFER_OVERFLOW_ERROR) == strict_ok);

  bool back_ok;
  const std::u16string back = ToUtf16(lenient.data(), static_cast<int32_t>(lenient.size()),
                                      platform::MB_ERR_INVALID_CHARS, &back_ok);
  Check(back_ok);
  if (strict_ok) Check(back == std::u16string(in, static_cast<size_t>(length)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // Copies of exactly the input's size, so that any read beyond it is caught.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzUtf8(bytes.data(), static_cast<int32_t>(size));
  const size_t pick = data[0] | static_cast<size_t>(data[size - 1]) << 8;
  ComparePaths<uint8_t, char16_t>(reinterpret_cast<const uint8_t*>(bytes.data()), size, pick);
  if (size >= 2) {
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    FuzzUtf16(units.data(), static_cast<int32_t>(units.size()));
    ComparePaths<char16_t, uint8_t>(units.data(), units.size(), pick);
  }
  return 0;
}
