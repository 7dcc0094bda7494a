#include "strings/split.h"

#include "strings/encoding_traits.h"
#include "strings/search.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

enum class Side { kFirst, kLast };

void Clear(StringSpan* head, StringSpan* tail) {
  if (head != nullptr) *head = {0, nullptr};
  if (tail != nullptr) *tail = {0, nullptr};
}

using strings_internal::Utf16;
using strings_internal::Utf8;

// Where separator lies in text, as byte offsets: [start, end).
bool FindSeparator(Utf8, const StringSpan& text, const StringSpan& separator, uint32_t ignore_case,
                   Side side, Utf8Match* match) {
  return side == Side::kFirst ? FindMatchUtf8(&text, &separator, ignore_case, match)
                              : FindLastMatchUtf8(&text, &separator, ignore_case, match);
}
bool FindSeparator(Utf16, const StringSpan& text, const StringSpan& separator, uint32_t ignore_case,
                   Side side, Utf8Match* match) {
  const uint64_t k = side == Side::kFirst ? FindStringUtf16(&text, &separator, ignore_case)
                                          : FindLastStringUtf16(&text, &separator, ignore_case);
  if (k == kNotFound) return false;
  // Simple case folding keeps UTF-16 lengths: a match is as long as the separator.
  *match = {2 * k, 2 * k + separator.length};
  return true;
}

// Fills the outputs for a match [start, start + match_length) of text; Overflow and Beyond are
// the points of the two ways the end can fail to lie in the text.
template <typename Overflow, typename Beyond>
Status Place(const StringSpan& text, uint64_t start, uint64_t match_length, StringSpan* head,
             StringSpan* tail) {
  if (tail != nullptr) {
    const uint64_t end = start + match_length;
    if (end < start) {
      RY_TRACE_AT(Overflow, TraceStatus(StatusOverflow));
      return StatusOverflow;
    }
    if (end > text.length) {
      tail->length = ~uint64_t{0};
      RY_TRACE_AT(Beyond, TraceStatus(StatusOverflow));
      return StatusOverflow;
    }
    *tail = {text.length - end, static_cast<const char*>(text.chars) + end};
  }
  if (head != nullptr) *head = {start, text.chars};
  return StatusSuccess;
}

template <typename E>
Status Split(const StringSpan* text_in, const StringSpan* separator_in, uint32_t ignore_case,
             StringSpan* head, StringSpan* tail, Side side) {
  using Points = typename E::SplitPoints;
  // Copies first: head or tail may be the text or the separator itself. The separator is read
  // in whole code units.
  const StringSpan text = *text_in;
  const StringSpan separator{separator_in->length / E::kUnitSize * E::kUnitSize,
                             separator_in->chars};
  Clear(head, tail);
  if (separator.length == 0) return StatusInvalidArgument;
  Utf8Match match;
  if (!FindSeparator(E{}, text, separator, ignore_case, side, &match)) return StatusNotFound;
  const uint64_t length = match.end - match.start;
  if (side == Side::kFirst) {
    return Place<typename Points::FirstOverflow, typename Points::FirstBeyondText>(
        text, match.start, length, head, tail);
  }
  return Place<typename Points::LastOverflow, typename Points::LastBeyondText>(text, match.start,
                                                                               length, head, tail);
}

}  // namespace

Status SplitAtFirstUtf8(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                        StringSpan* head, StringSpan* tail) {
  return Split<Utf8>(text, separator, ignore_case, head, tail, Side::kFirst);
}

Status SplitAtLastUtf8(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                       StringSpan* head, StringSpan* tail) {
  return Split<Utf8>(text, separator, ignore_case, head, tail, Side::kLast);
}

Status SplitAtFirstUtf16(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                         StringSpan* head, StringSpan* tail) {
  return Split<Utf16>(text, separator, ignore_case, head, tail, Side::kFirst);
}

Status SplitAtLastUtf16(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                        StringSpan* head, StringSpan* tail) {
  return Split<Utf16>(text, separator, ignore_case, head, tail, Side::kLast);
}

}  // namespace ry
