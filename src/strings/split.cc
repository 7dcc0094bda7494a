#include "strings/split.h"

#include "strings/search.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

enum class Side { kFirst, kLast };

void Clear(StringSpan* head, StringSpan* tail) {
  if (head != nullptr) *head = {0, nullptr};
  if (tail != nullptr) *tail = {0, nullptr};
}

// Fills the outputs for a match [start, start + match_length) of text; the trace functions
// report the two ways the end can fail to lie in the text.
template <typename OverflowTrace, typename BeyondTrace>
Status Place(const StringSpan& text, uint64_t start, uint64_t match_length, StringSpan* head,
             StringSpan* tail, OverflowTrace overflow, BeyondTrace beyond) {
  if (tail != nullptr) {
    const uint64_t end = start + match_length;
    if (end < start) {
      overflow();
      return StatusOverflow;
    }
    if (end > text.length) {
      tail->length = ~uint64_t{0};
      beyond();
      return StatusOverflow;
    }
    *tail = {text.length - end, static_cast<const char*>(text.chars) + end};
  }
  if (head != nullptr) *head = {start, text.chars};
  return StatusSuccess;
}

Status SplitUtf8(const StringSpan* text_in, const StringSpan* separator_in, uint32_t ignore_case,
                 StringSpan* head, StringSpan* tail, Side side) {
  // Copies first: head or tail may be the text or the separator itself.
  const StringSpan text = *text_in;
  const StringSpan separator = *separator_in;
  Clear(head, tail);
  if (separator.length == 0) return StatusInvalidArgument;
  Utf8Match match;
  const bool found = side == Side::kFirst ? FindMatchUtf8(&text, &separator, ignore_case, &match)
                                          : FindLastMatchUtf8(&text, &separator, ignore_case, &match);
  if (!found) return StatusNotFound;
  const uint64_t length = match.end - match.start;
  if (side == Side::kFirst) {
    return Place(
        text, match.start, length, head, tail,
        [] { RY_TRACE(StringSplitFirstUtf8Overflow, TraceStatus(StatusOverflow)); },
        [] { RY_TRACE(StringSplitFirstUtf8BeyondText, TraceStatus(StatusOverflow)); });
  }
  return Place(
      text, match.start, length, head, tail,
      [] { RY_TRACE(StringSplitLastUtf8Overflow, TraceStatus(StatusOverflow)); },
      [] { RY_TRACE(StringSplitLastUtf8BeyondText, TraceStatus(StatusOverflow)); });
}

Status SplitUtf16(const StringSpan* text_in, const StringSpan* separator_in, uint32_t ignore_case,
                  StringSpan* head, StringSpan* tail, Side side) {
  const StringSpan text = *text_in;
  const StringSpan separator{separator_in->length & ~uint64_t{1}, separator_in->chars};
  Clear(head, tail);
  if (separator.length == 0) return StatusInvalidArgument;
  const uint64_t k = side == Side::kFirst ? FindStringUtf16(&text, &separator, ignore_case)
                                          : FindLastStringUtf16(&text, &separator, ignore_case);
  if (k == kNotFound) return StatusNotFound;
  // Simple case folding keeps UTF-16 lengths: a match is as long as the separator.
  if (side == Side::kFirst) {
    return Place(
        text, 2 * k, separator.length, head, tail,
        [] { RY_TRACE(StringSplitFirstUtf16Overflow, TraceStatus(StatusOverflow)); },
        [] { RY_TRACE(StringSplitFirstUtf16BeyondText, TraceStatus(StatusOverflow)); });
  }
  return Place(
      text, 2 * k, separator.length, head, tail,
      [] { RY_TRACE(StringSplitLastUtf16Overflow, TraceStatus(StatusOverflow)); },
      [] { RY_TRACE(StringSplitLastUtf16BeyondText, TraceStatus(StatusOverflow)); });
}

}  // namespace

Status SplitAtFirstUtf8(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                        StringSpan* head, StringSpan* tail) {
  return SplitUtf8(text, separator, ignore_case, head, tail, Side::kFirst);
}

Status SplitAtLastUtf8(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                       StringSpan* head, StringSpan* tail) {
  return SplitUtf8(text, separator, ignore_case, head, tail, Side::kLast);
}

Status SplitAtFirstUtf16(const StringSpan* text, const StringSpan* separator,
                         uint32_t ignore_case, StringSpan* head, StringSpan* tail) {
  return SplitUtf16(text, separator, ignore_case, head, tail, Side::kFirst);
}

Status SplitAtLastUtf16(const StringSpan* text, const StringSpan* separator, uint32_t ignore_case,
                        StringSpan* head, StringSpan* tail) {
  return SplitUtf16(text, separator, ignore_case, head, tail, Side::kLast);
}

}  // namespace ry
