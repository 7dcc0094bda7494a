#include "strings/sanitize.h"

#include "runtime/objects.h"
#include "strings/encoding.h"
#include "strings/encoding_traits.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// Longer texts are left to the conversions, which refuse them.
inline constexpr uint64_t kMaxSourceLength = 0x7fffffff;

using strings_internal::Utf16;
using strings_internal::Utf8;

// Sanitizes text of encoding E by a round trip through encoding O.
template <typename E, typename O>
Status Sanitize(void* context, const StringSpan* text, const ReplacementRule* rules, uint32_t count,
                StringObject** out, AllocTag tag) {
  using Points = typename E::SanitizePoints;
  *out = nullptr;
  // A part of a code unit at the end goes first, so the rules see whole code units only.
  const StringSpan whole{text->length / E::kUnitSize * E::kUnitSize, text->chars};
  StringObject* replaced = nullptr;
  const StringSpan* t = &whole;
  if (rules != nullptr) {
    Status status = E::ReplaceStrings(context, &whole, rules, count, &replaced, tag);
    if (IsFailure(status)) {
      RY_TRACE_AT(Points::ReplaceFailed, TraceStatus(status));
      return status;
    }
    t = SpanOf(replaced);
  }
  if (t->length / E::kUnitSize <= kMaxSourceLength && E::Validate(t) != 0) {
    // Well-formed already: the round trip would give the same text.
    if (replaced != nullptr) {
      *out = replaced;
      return StatusSuccess;
    }
    Status status = E::Create(t, out, tag);
    if (IsFailure(status)) RY_TRACE_AT(Points::BackFailed, TraceStatus(status));
    return status;
  }
  StringObject* other = nullptr;
  Status status = E::ConvertToOther(kConvertLenient, t, &other, tag);
  if (IsFailure(status)) {
    RY_TRACE_AT(Points::ToOtherFailed, TraceStatus(status));
    if (replaced != nullptr) ReleaseObject(replaced);
    return status;
  }
  status = O::ConvertToOther(kConvertLenient, SpanOf(other), out, tag);
  if (IsFailure(status)) RY_TRACE_AT(Points::BackFailed, TraceStatus(status));
  if (replaced != nullptr) ReleaseObject(replaced);
  ReleaseObject(other);
  return status;
}

}  // namespace

Status SanitizeStringUtf8(void* context, const StringSpan* text, const ReplacementRule* rules,
                          uint32_t count, StringObject** out, AllocTag tag) {
  return Sanitize<Utf8, Utf16>(context, text, rules, count, out, tag);
}

Status SanitizeStringUtf16(void* context, const StringSpan* text, const ReplacementRule* rules,
                           uint32_t count, StringObject** out, AllocTag tag) {
  return Sanitize<Utf16, Utf8>(context, text, rules, count, out, tag);
}

}  // namespace ry
