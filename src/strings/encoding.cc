/*
 * Converts in two passes over the same input: the first only counts the output units, the second
 * writes them into an object created at exactly that size. One template serves both directions;
 * the source encoding supplies the converter and the trace points, the target encoding the
 * object's creation and its writable text. Validation is the counting pass alone, in strict mode,
 * so it allocates nothing. Empty input never reaches the converter, which treats a length of 0 as
 * an error.
 */
#include "strings/encoding.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "runtime/objects.h"
#include "strings/encoding_traits.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// The converter takes its length as int32_t, so a larger count could not be passed on.
inline constexpr uint64_t kMaxSourceUnits = 0x7fffffff;

// The status of a failed sizing pass. The converter always sets an error when it fails; should
// it not, the call still must not come back as a success.
Status SizingFailure(uint32_t error) {
  Status status = StatusFromWin32Error(error);
  return IsFailure(status) ? status : StatusUnexpectedResult;
}

using strings_internal::Utf16;
using strings_internal::Utf8;

// Converts source in encoding From to a new object in encoding To.
template <typename From, typename To>
Status Convert(uint32_t flags, const StringSpan* source, StringObject** out, AllocTag tag) {
  using Points = typename From::ConvertPoints;
  *out = nullptr;
  // Whole units only: 5 bytes of UTF-16 are 2 units, and a single byte counts as empty.
  const uint64_t units = source->length / From::kUnitSize;
  if (units == 0) {
    const StringSpan empty{0, nullptr};
    Status status = To::Create(&empty, out, tag);
    if (IsFailure(status)) RY_TRACE_AT(Points::EmptyFailed, TraceStatus(status));
    return status;
  }
  if (units > kMaxSourceUnits) {
    RY_TRACE_AT(Points::TooLong, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  const auto* in = static_cast<const typename From::Unit*>(source->chars);
  const auto in_length = static_cast<int32_t>(units);
  // Only bit 0 is looked at: flags 2 is still strict, flags 3 is lenient.
  const uint32_t mode = (flags & kConvertLenient) != 0 ? 0 : From::kStrict;
  const int32_t needed = From::Convert(mode, in, in_length, nullptr, 0);
  if (needed <= 0) {
    // Read before anything else runs, since another platform call, even one made while tracing,
    // could replace the thread's last error.
    const uint32_t error = platform::GetLastError();
    RY_TRACE_AT(Points::SizingFailed, error);
    return SizingFailure(error);
  }
  StringObject* result = nullptr;
  // Only the length matters here; the text is written by the second pass. The product is formed in
  // 64 bits, so 0x7fffffff units of UTF-16 give 0xfffffffe bytes without wrapping.
  const StringSpan size{uint64_t{static_cast<uint32_t>(needed)} * To::kUnitSize, nullptr};
  Status status = To::Create(&size, &result, tag);
  if (IsFailure(status)) {
    RY_TRACE_AT(Points::CreateFailed, TraceStatus(status));
    return status;
  }
  // The same mode and input as in the sizing pass, or the counts could differ.
  const int32_t written = From::Convert(mode, in, in_length, To::Chars(result), needed);
  if (written != needed) {
    RY_TRACE_AT(Points::CountMismatch, static_cast<uint32_t>(written),
                static_cast<uint32_t>(needed));
    // *out is still null here, so the caller gets no half-written object and has nothing to
    // release.
    ReleaseObject(result);
    return StatusUnexpectedResult;
  }
  *out = result;
  return StatusSuccess;
}

// 1 when the whole code units of text in encoding E are well-formed, else 0.
template <typename E>
uint32_t Validate(const StringSpan* text) {
  const uint64_t units = text->length / E::kUnitSize;
  if (units == 0) return 1;
  if (units > kMaxSourceUnits) {
    RY_TRACE_AT(E::ConvertPoints::ValidateTooLong, static_cast<uint64_t>(StatusOverflow));
    return 0;
  }
  // Strict mode makes the converter return 0 at ill-formed input, while well-formed input of at
  // least one unit gives a positive count.
  const int32_t needed = E::Convert(E::kStrict, static_cast<const typename E::Unit*>(text->chars),
                                    static_cast<int32_t>(units), nullptr, 0);
  return needed > 0 ? 1 : 0;
}

}  // namespace

Status ConvertUtf8ToUtf16(uint32_t flags, const StringSpan* source, StringObject** out,
                          AllocTag tag) {
  return Convert<Utf8, Utf16>(flags, source, out, tag);
}

Status ConvertUtf16ToUtf8(uint32_t flags, const StringSpan* source, StringObject** out,
                          AllocTag tag) {
  return Convert<Utf16, Utf8>(flags, source, out, tag);
}

uint32_t ValidateUtf8(const StringSpan* text) {
  return Validate<Utf8>(text);
}

uint32_t ValidateUtf16(const StringSpan* text) {
  return Validate<Utf16>(text);
}

}  // namespace ry
