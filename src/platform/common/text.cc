// The code-page converter calls over the UTF codec.

#include <cstdint>
#include <cstring>

#include "platform/common/utf_codec.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace platform {
namespace {

// Results are returned as int32_t, so this is the largest count Finish can report.
constexpr size_t kMaxCount = 0x7fffffff;

int32_t Fail(uint32_t error) {
  SetLastError(error);
  return 0;
}

// Compares half-open byte ranges, so buffers that merely touch do not overlap: 4 bytes at 100 end
// at 104, and a range starting at 104 is clear of them.
bool Overlaps(const void* a, size_t a_bytes, const void* b, size_t b_bytes) {
  auto a0 = reinterpret_cast<uintptr_t>(a);
  auto b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

size_t Utf16Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Checks what both calls share; returns 0 when the call may go on, else the error.
uint32_t CheckArguments(uint32_t code_page, uint32_t flags, uint32_t strict_flag, const void* in,
                        int32_t in_length, const void* out, int32_t out_capacity) {
  if (code_page != CP_UTF8) return ERROR_INVALID_PARAMETER;
  if ((flags & ~strict_flag) != 0) return ERROR_INVALID_FLAGS;
  // The one negative length accepted is -1, for zero-terminated input; a length of zero is an
  // error, not an empty conversion.
  if (in == nullptr || in_length == 0 || in_length < -1 || out_capacity < 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (out == nullptr && out_capacity != 0) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// In strict mode ill-formed input is reported ahead of a short buffer when the result carries
// both; otherwise it is no error here.
int32_t Finish(const utf::Result& r, bool strict) {
  if (strict && r.ill_formed) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (r.overflow) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (r.units > kMaxCount) return Fail(ERROR_ARITHMETIC_OVERFLOW);
  return static_cast<int32_t>(r.units);
}

}  // namespace

int32_t MultiByteToWideChar(uint32_t code_page, uint32_t flags, const char* in, int32_t in_length,
                            char16_t* out, int32_t out_capacity) {
  uint32_t error =
      CheckArguments(code_page, flags, MB_ERR_INVALID_CHARS, in, in_length, out, out_capacity);
  if (error != ERROR_SUCCESS) return Fail(error);
  // With -1 the terminator is converted and counted too, so "ab" has length 3; an explicit length
  // gets no terminator added.
  size_t length = in_length == -1 ? std::strlen(in) + 1 : static_cast<size_t>(in_length);
  size_t capacity = static_cast<size_t>(out_capacity);
  // A zero capacity writes nothing, so there is nothing to overlap. The test takes bytes, hence
  // the scaled capacity.
  if (capacity != 0 && Overlaps(in, length, out, capacity * sizeof(char16_t))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  // A null output with zero capacity makes the codec only count, so the call returns the size
  // needed.
  return Finish(utf::Utf8ToUtf16(bytes, length, capacity == 0 ? nullptr : out, capacity, strict),
                strict);
}

int32_t WideCharToMultiByte(uint32_t code_page, uint32_t flags, const char16_t* in,
                            int32_t in_length, char* out, int32_t out_capacity) {
  uint32_t error =
      CheckArguments(code_page, flags, WC_ERR_INVALID_CHARS, in, in_length, out, out_capacity);
  if (error != ERROR_SUCCESS) return Fail(error);
  size_t length = in_length == -1 ? Utf16Length(in) + 1 : static_cast<size_t>(in_length);
  size_t capacity = static_cast<size_t>(out_capacity);
  // Here the input is the side held in 16-bit units, so its length is scaled instead.
  if (capacity != 0 && Overlaps(in, length * sizeof(char16_t), out, capacity)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  return Finish(utf::Utf16ToUtf8(in, length, capacity == 0 ? nullptr : bytes, capacity, strict),
                strict);
}

}  // namespace platform
