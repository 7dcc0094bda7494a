#include "strings/encoding.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxSourceUnits = 0x7fffffff;

uint32_t MultiByteFlags(uint32_t flags) {
  return (flags & kConvertLenient) != 0 ? 0 : platform::MB_ERR_INVALID_CHARS;
}

uint32_t WideCharFlags(uint32_t flags) {
  return (flags & kConvertLenient) != 0 ? 0 : platform::WC_ERR_INVALID_CHARS;
}

// The status of a failed sizing pass. The converter always sets an error when it fails; should
// it not, the call still must not come back as a success.
Status SizingFailure(uint32_t error) {
  Status status = StatusFromWin32Error(error);
  return IsFailure(status) ? status : StatusUnexpectedResult;
}

}  // namespace

Status ConvertUtf8ToUtf16(uint32_t flags, const StringSpan* source, StringObject** out,
                          AllocTag tag) {
  *out = nullptr;
  const uint64_t length = source->length;
  if (length == 0) {
    const StringSpan empty{0, nullptr};
    Status status = CreateStringUtf16(&empty, out, tag);
    if (IsFailure(status)) RY_TRACE(EncodingUtf8ToUtf16EmptyFailed, TraceStatus(status));
    return status;
  }
  if (length > kMaxSourceUnits) {
    RY_TRACE(EncodingUtf8ToUtf16TooLong, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const auto* in = static_cast<const char*>(source->chars);
  const auto in_length = static_cast<int32_t>(length);
  const uint32_t mode = MultiByteFlags(flags);
  const int32_t units =
      platform::MultiByteToWideChar(platform::CP_UTF8, mode, in, in_length, nullptr, 0);
  if (units <= 0) {
    const uint32_t error = platform::GetLastError();
    RY_TRACE(EncodingUtf8ToUtf16SizingFailed, error);
    return SizingFailure(error);
  }
  StringObject* result = nullptr;
  const StringSpan size{uint64_t{static_cast<uint32_t>(units)} * 2, nullptr};
  Status status = CreateStringUtf16(&size, &result, tag);
  if (IsFailure(status)) {
    RY_TRACE(EncodingUtf8ToUtf16CreateFailed, TraceStatus(status));
    return status;
  }
  const int32_t written = platform::MultiByteToWideChar(platform::CP_UTF8, mode, in, in_length,
                                                        MutableChars16(result), units);
  if (written != units) {
    RY_TRACE(EncodingUtf8ToUtf16CountMismatch, static_cast<uint32_t>(written),
             static_cast<uint32_t>(units));
    ReleaseObject(result);
    return StatusUnexpectedResult;
  }
  *out = result;
  return StatusSuccess;
}

Status ConvertUtf16ToUtf8(uint32_t flags, const StringSpan* source, StringObject** out,
                          AllocTag tag) {
  *out = nullptr;
  const uint64_t units = source->length / 2;
  if (units == 0) {
    const StringSpan empty{0, nullptr};
    Status status = CreateStringUtf8(&empty, out, tag);
    if (IsFailure(status)) RY_TRACE(EncodingUtf16ToUtf8EmptyFailed, TraceStatus(status));
    return status;
  }
  if (units > kMaxSourceUnits) {
    RY_TRACE(EncodingUtf16ToUtf8TooLong, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const auto* in = static_cast<const char16_t*>(source->chars);
  const auto in_length = static_cast<int32_t>(units);
  const uint32_t mode = WideCharFlags(flags);
  const int32_t bytes =
      platform::WideCharToMultiByte(platform::CP_UTF8, mode, in, in_length, nullptr, 0);
  if (bytes <= 0) {
    const uint32_t error = platform::GetLastError();
    RY_TRACE(EncodingUtf16ToUtf8SizingFailed, error);
    return SizingFailure(error);
  }
  StringObject* result = nullptr;
  const StringSpan size{static_cast<uint32_t>(bytes), nullptr};
  Status status = CreateStringUtf8(&size, &result, tag);
  if (IsFailure(status)) {
    RY_TRACE(EncodingUtf16ToUtf8CreateFailed, TraceStatus(status));
    return status;
  }
  const int32_t written = platform::WideCharToMultiByte(platform::CP_UTF8, mode, in, in_length,
                                                        MutableChars8(result), bytes);
  if (written != bytes) {
    RY_TRACE(EncodingUtf16ToUtf8CountMismatch, static_cast<uint32_t>(written),
             static_cast<uint32_t>(bytes));
    ReleaseObject(result);
    return StatusUnexpectedResult;
  }
  *out = result;
  return StatusSuccess;
}

uint32_t ValidateUtf8(const StringSpan* text) {
  const uint64_t length = text->length;
  if (length == 0) return 1;
  if (length > kMaxSourceUnits) {
    RY_TRACE(EncodingValidateUtf8TooLong, static_cast<uint64_t>(StatusOverflow));
    return 0;
  }
  const int32_t units = platform::MultiByteToWideChar(
      platform::CP_UTF8, platform::MB_ERR_INVALID_CHARS, static_cast<const char*>(text->chars),
      static_cast<int32_t>(length), nullptr, 0);
  return units > 0 ? 1 : 0;
}

uint32_t ValidateUtf16(const StringSpan* text) {
  const uint64_t units = text->length / 2;
  if (units == 0) return 1;
  if (units > kMaxSourceUnits) {
    RY_TRACE(EncodingValidateUtf16TooLong, static_cast<uint64_t>(StatusOverflow));
    return 0;
  }
  const int32_t bytes = platform::WideCharToMultiByte(
      platform::CP_UTF8, platform::WC_ERR_INVALID_CHARS, static_cast<const char16_t*>(text->chars),
      static_cast<int32_t>(units), nullptr, 0);
  return bytes > 0 ? 1 : 0;
}

}  // namespace ry
