#include "strings/sanitize.h"

#include "runtime/objects.h"
#include "strings/encoding.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// Longer texts are left to the conversions, which refuse them.
inline constexpr uint64_t kMaxSourceLength = 0x7fffffff;

}  // namespace

Status SanitizeStringUtf8(void* context, const StringSpan* text, const ReplacementRule* rules,
                          uint32_t count, StringObject** out, AllocTag tag) {
  *out = nullptr;
  StringObject* replaced = nullptr;
  const StringSpan* t = text;
  if (rules != nullptr) {
    Status status = ReplaceStringsUtf8(context, text, rules, count, &replaced, tag);
    if (IsFailure(status)) {
      RY_TRACE(StringSanitizeUtf8ReplaceFailed, TraceStatus(status));
      return status;
    }
    t = SpanOf(replaced);
  }
  if (t->length <= kMaxSourceLength && ValidateUtf8(t) != 0) {
    // Well-formed already: the round trip would give the same bytes.
    if (replaced != nullptr) {
      *out = replaced;
      return StatusSuccess;
    }
    Status status = CreateStringUtf8(t, out, tag);
    if (IsFailure(status)) RY_TRACE(StringSanitizeUtf8BackFailed, TraceStatus(status));
    return status;
  }
  StringObject* wide = nullptr;
  Status status = ConvertUtf8ToUtf16(kConvertLenient, t, &wide, tag);
  if (IsFailure(status)) {
    RY_TRACE(StringSanitizeUtf8ToUtf16Failed, TraceStatus(status));
    if (replaced != nullptr) ReleaseObject(replaced);
    return status;
  }
  status = ConvertUtf16ToUtf8(kConvertLenient, SpanOf(wide), out, tag);
  if (IsFailure(status)) RY_TRACE(StringSanitizeUtf8BackFailed, TraceStatus(status));
  if (replaced != nullptr) ReleaseObject(replaced);
  ReleaseObject(wide);
  return status;
}

Status SanitizeStringUtf16(void* context, const StringSpan* text, const ReplacementRule* rules,
                           uint32_t count, StringObject** out, AllocTag tag) {
  *out = nullptr;
  // The odd last byte goes first, so the rules see whole code units only.
  const StringSpan even{text->length & ~uint64_t{1}, text->chars};
  StringObject* replaced = nullptr;
  const StringSpan* t = &even;
  if (rules != nullptr) {
    Status status = ReplaceStringsUtf16(context, &even, rules, count, &replaced, tag);
    if (IsFailure(status)) {
      RY_TRACE(StringSanitizeUtf16ReplaceFailed, TraceStatus(status));
      return status;
    }
    t = SpanOf(replaced);
  }
  if (t->length / 2 <= kMaxSourceLength && ValidateUtf16(t) != 0) {
    if (replaced != nullptr) {
      *out = replaced;
      return StatusSuccess;
    }
    Status status = CreateStringUtf16(t, out, tag);
    if (IsFailure(status)) RY_TRACE(StringSanitizeUtf16BackFailed, TraceStatus(status));
    return status;
  }
  StringObject* narrow = nullptr;
  Status status = ConvertUtf16ToUtf8(kConvertLenient, t, &narrow, tag);
  if (IsFailure(status)) {
    RY_TRACE(StringSanitizeUtf16ToUtf8Failed, TraceStatus(status));
    if (replaced != nullptr) ReleaseObject(replaced);
    return status;
  }
  status = ConvertUtf8ToUtf16(kConvertLenient, SpanOf(narrow), out, tag);
  if (IsFailure(status)) RY_TRACE(StringSanitizeUtf16BackFailed, TraceStatus(status));
  if (replaced != nullptr) ReleaseObject(replaced);
  ReleaseObject(narrow);
  return status;
}

}  // namespace ry
