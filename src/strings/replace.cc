#include "strings/replace.h"

#include <cstring>

#include "strings/case_units.h"
#include "strings/compare.h"
#include "strings/string_builder.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMinCapacity = 10;

// The first code units of the patterns of exact rules, by their low byte: a position whose
// unit is not in the set cannot start an exact match. A table holding a rule that ignores case
// lets every position through.
struct FirstUnits {
  uint64_t bits[4] = {};
  bool every_position = false;

  void Add(uint32_t unit) { bits[(unit & 0xFF) >> 6] |= uint64_t{1} << (unit & 63); }
  bool MayStart(uint32_t unit) const {
    return every_position || ((bits[(unit & 0xFF) >> 6] >> (unit & 63)) & 1) != 0;
  }
};

// Which rule (first in table order) matches at byte offset p of text, or count when none does.
// UTF-8 windows are bytes; UTF-16 windows whole code units.
uint32_t MatchUtf8(const unsigned char* t, uint64_t remaining, const ReplacementRule* rules,
                   uint32_t count, uint64_t* matched_length) {
  for (uint32_t r = 0; r < count; ++r) {
    const ReplacementRule& rule = rules[r];
    const uint64_t length = rule.pattern.length;
    if (length == 0 || length > remaining) continue;
    const auto* pattern = static_cast<const unsigned char*>(rule.pattern.chars);
    bool match;
    if (rule.ignore_case == 0) {
      match = t[0] == pattern[0] && std::memcmp(t + 1, pattern + 1, length - 1) == 0;
    } else {
      const StringSpan window{length, t};
      match = EqualStringsUtf8(&window, &rule.pattern, rule.ignore_case) != 0;
    }
    if (match) {
      *matched_length = length;
      return r;
    }
  }
  return count;
}

uint32_t MatchUtf16(const char16_t* t, uint64_t remaining_units, const ReplacementRule* rules,
                    uint32_t count, uint64_t* matched_units) {
  for (uint32_t r = 0; r < count; ++r) {
    const ReplacementRule& rule = rules[r];
    const uint64_t units = rule.pattern.length / 2;
    if (units == 0 || units > remaining_units) continue;
    const auto* pattern = static_cast<const char16_t*>(rule.pattern.chars);
    bool match;
    if (rule.ignore_case == 0) {
      match = t[0] == pattern[0] && std::memcmp(t + 1, pattern + 1, (units - 1) * 2) == 0;
    } else {
      match = CompareUnits(t[0], pattern[0]) != UnitMatch::kDiffer &&
              EqualIgnoringCaseUtf16(t, pattern, units);
    }
    if (match) {
      *matched_units = units;
      return r;
    }
  }
  return count;
}

FirstUnits FirstUnitsOf(const ReplacementRule* rules, uint32_t count, bool utf16) {
  FirstUnits first;
  for (uint32_t r = 0; r < count; ++r) {
    const ReplacementRule& rule = rules[r];
    const uint64_t length = utf16 ? rule.pattern.length & ~uint64_t{1} : rule.pattern.length;
    if (length == 0) continue;
    if (rule.ignore_case != 0) {
      first.every_position = true;
      break;
    }
    first.Add(utf16 ? *static_cast<const char16_t*>(rule.pattern.chars)
                    : *static_cast<const unsigned char*>(rule.pattern.chars));
  }
  return first;
}

}  // namespace

Status ReplaceStringsUtf8(void* /*context*/, const StringSpan* text, const ReplacementRule* rules,
                          uint32_t count, StringObject** out, AllocTag tag) {
  *out = nullptr;
  const uint64_t n = text->length;
  const auto* t = static_cast<const unsigned char*>(text->chars);
  StringBuilder builder;
  Status status = InitStringBuilderUtf8(&builder, n > kMinCapacity ? n : kMinCapacity, tag);
  if (IsFailure(status)) {
    RY_TRACE(StringReplaceUtf8InitFailed, TraceStatus(status));
    return status;
  }
  const FirstUnits first = FirstUnitsOf(rules, count, false);
  uint64_t p = 0;
  uint64_t run = 0;  // start of the pending literal run
  while (p < n) {
    if (!first.MayStart(t[p])) {
      ++p;
      continue;
    }
    uint64_t length = 0;
    const uint32_t r = MatchUtf8(t + p, n - p, rules, count, &length);
    if (r == count) {
      ++p;
      continue;
    }
    if (p > run) {
      const StringSpan literal{p - run, t + run};
      status = AppendStringUtf8(&builder, &literal);
      if (IsFailure(status)) {
        RY_TRACE(StringReplaceUtf8RunFailed, TraceStatus(status));
        ReleaseStringBuilderUtf8(&builder);
        return status;
      }
    }
    status = AppendStringUtf8(&builder, &rules[r].replacement);
    if (IsFailure(status)) {
      RY_TRACE(StringReplaceUtf8ReplacementFailed, TraceStatus(status));
      ReleaseStringBuilderUtf8(&builder);
      return status;
    }
    p += length;
    run = p;
  }
  if (n > run) {
    const StringSpan literal{n - run, t + run};
    status = AppendStringUtf8(&builder, &literal);
    if (IsFailure(status)) {
      RY_TRACE(StringReplaceUtf8FinalRunFailed, TraceStatus(status));
      ReleaseStringBuilderUtf8(&builder);
      return status;
    }
  }
  *out = builder.buffer;
  return StatusSuccess;
}

Status ReplaceStringsUtf16(void* /*context*/, const StringSpan* text,
                           const ReplacementRule* rules, uint32_t count, StringObject** out,
                           AllocTag tag) {
  *out = nullptr;
  const uint64_t bytes = text->length;
  const uint64_t n = bytes / 2;
  const auto* t = static_cast<const char16_t*>(text->chars);
  StringBuilder builder;
  Status status =
      InitStringBuilderUtf16(&builder, bytes > kMinCapacity ? bytes : kMinCapacity, tag);
  if (IsFailure(status)) {
    RY_TRACE(StringReplaceUtf16InitFailed, TraceStatus(status));
    return status;
  }
  const FirstUnits first = FirstUnitsOf(rules, count, true);
  uint64_t p = 0;  // in code units
  uint64_t run = 0;
  while (p < n) {
    if (!first.MayStart(t[p])) {
      ++p;
      continue;
    }
    uint64_t units = 0;
    const uint32_t r = MatchUtf16(t + p, n - p, rules, count, &units);
    if (r == count) {
      ++p;
      continue;
    }
    if (p > run) {
      const StringSpan literal{2 * (p - run), t + run};
      status = AppendStringUtf16(&builder, &literal);
      if (IsFailure(status)) {
        RY_TRACE(StringReplaceUtf16RunFailed, TraceStatus(status));
        ReleaseStringBuilderUtf16(&builder);
        return status;
      }
    }
    status = AppendStringUtf16(&builder, &rules[r].replacement);
    if (IsFailure(status)) {
      RY_TRACE(StringReplaceUtf16ReplacementFailed, TraceStatus(status));
      ReleaseStringBuilderUtf16(&builder);
      return status;
    }
    p += units;
    run = p;
  }
  if ((bytes & 1) != 0) {
    // Half a code unit is left that no rule can consume.
    RY_TRACE(StringReplaceUtf16OddByte, TraceStatus(StatusOverflow));
    ReleaseStringBuilderUtf16(&builder);
    return StatusOverflow;
  }
  if (n > run) {
    const StringSpan literal{2 * (n - run), t + run};
    status = AppendStringUtf16(&builder, &literal);
    if (IsFailure(status)) {
      RY_TRACE(StringReplaceUtf16FinalRunFailed, TraceStatus(status));
      ReleaseStringBuilderUtf16(&builder);
      return status;
    }
  }
  *out = builder.buffer;
  return StatusSuccess;
}

Status ReplaceStringUtf8(void* context, const StringSpan* text, uint32_t ignore_case,
                         const StringSpan* pattern, const StringSpan* replacement,
                         StringObject** out, AllocTag tag) {
  const ReplacementRule rule{ignore_case, 0, *pattern, *replacement};
  return ReplaceStringsUtf8(context, text, &rule, 1, out, tag);
}

Status ReplaceStringUtf16(void* context, const StringSpan* text, uint32_t ignore_case,
                          const StringSpan* pattern, const StringSpan* replacement,
                          StringObject** out, AllocTag tag) {
  const ReplacementRule rule{ignore_case, 0, *pattern, *replacement};
  return ReplaceStringsUtf16(context, text, &rule, 1, out, tag);
}

}  // namespace ry
