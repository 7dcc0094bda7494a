#include "strings/replace.h"

#include <cstring>

#include "strings/case_units.h"
#include "strings/compare.h"
#include "strings/encoding_traits.h"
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

using strings_internal::Utf16;
using strings_internal::Utf8;

// Whether the window of units code units at t equals rule's pattern ignoring case.
bool EqualIgnoringCase(const char* t, const ReplacementRule& rule, uint64_t units) {
  const StringSpan window{units, t};
  return EqualStringsUtf8(&window, &rule.pattern, rule.ignore_case) != 0;
}
bool EqualIgnoringCase(const char16_t* t, const ReplacementRule& rule, uint64_t units) {
  const auto* pattern = static_cast<const char16_t*>(rule.pattern.chars);
  return CompareUnits(t[0], pattern[0]) != UnitMatch::kDiffer &&
         EqualIgnoringCaseUtf16(t, pattern, units);
}

// Which rule (first in table order) matches at t, with remaining units behind it, or count when
// none does; *matched_units is the length of its pattern. Patterns are read in whole code units.
template <typename E>
uint32_t Match(const typename E::Unit* t, uint64_t remaining, const ReplacementRule* rules,
               uint32_t count, uint64_t* matched_units) {
  for (uint32_t r = 0; r < count; ++r) {
    const ReplacementRule& rule = rules[r];
    const uint64_t units = rule.pattern.length / E::kUnitSize;
    if (units == 0 || units > remaining) continue;
    const auto* pattern = static_cast<const typename E::Unit*>(rule.pattern.chars);
    bool match;
    if (rule.ignore_case == 0) {
      match =
          t[0] == pattern[0] && std::memcmp(t + 1, pattern + 1, (units - 1) * E::kUnitSize) == 0;
    } else {
      match = EqualIgnoringCase(t, rule, units);
    }
    if (match) {
      *matched_units = units;
      return r;
    }
  }
  return count;
}

template <typename E>
FirstUnits FirstUnitsOf(const ReplacementRule* rules, uint32_t count) {
  FirstUnits first;
  for (uint32_t r = 0; r < count; ++r) {
    const ReplacementRule& rule = rules[r];
    if (rule.pattern.length / E::kUnitSize == 0) continue;
    if (rule.ignore_case != 0) {
      first.every_position = true;
      break;
    }
    first.Add(E::Value(*static_cast<const typename E::Unit*>(rule.pattern.chars)));
  }
  return first;
}

// A failed append into the result: traced with point, and the builder released.
template <typename E, typename Point>
Status Abandon(StringBuilder* builder, Status status) {
  RY_TRACE_AT(Point, TraceStatus(status));
  E::ReleaseBuilder(builder);
  return status;
}

template <typename E>
Status Replace(const StringSpan* text, const ReplacementRule* rules, uint32_t count,
               StringObject** out, AllocTag tag) {
  using Points = typename E::ReplacePoints;
  *out = nullptr;
  const uint64_t bytes = text->length;
  const uint64_t n = bytes / E::kUnitSize;
  const auto* t = static_cast<const typename E::Unit*>(text->chars);
  StringBuilder builder;
  Status status = E::InitBuilder(&builder, bytes > kMinCapacity ? bytes : kMinCapacity, tag);
  if (IsFailure(status)) {
    RY_TRACE_AT(Points::InitFailed, TraceStatus(status));
    return status;
  }
  const FirstUnits first = FirstUnitsOf<E>(rules, count);
  uint64_t p = 0;    // in code units
  uint64_t run = 0;  // start of the pending literal run
  while (p < n) {
    if (!first.MayStart(E::Value(t[p]))) {
      ++p;
      continue;
    }
    uint64_t units = 0;
    const uint32_t r = Match<E>(t + p, n - p, rules, count, &units);
    if (r == count) {
      ++p;
      continue;
    }
    if (p > run) {
      const StringSpan literal{E::kUnitSize * (p - run), t + run};
      status = E::AppendString(&builder, &literal);
      if (IsFailure(status)) return Abandon<E, typename Points::RunFailed>(&builder, status);
    }
    status = E::AppendString(&builder, &rules[r].replacement);
    if (IsFailure(status)) {
      return Abandon<E, typename Points::ReplacementFailed>(&builder, status);
    }
    p += units;
    run = p;
  }
  if constexpr (E::kUnitSize > 1) {
    // Part of a code unit is left that no rule can consume.
    if (bytes % E::kUnitSize != 0) {
      return Abandon<E, typename Points::OddByte>(&builder, StatusOverflow);
    }
  }
  if (n > run) {
    const StringSpan literal{E::kUnitSize * (n - run), t + run};
    status = E::AppendString(&builder, &literal);
    if (IsFailure(status)) return Abandon<E, typename Points::FinalRunFailed>(&builder, status);
  }
  *out = builder.buffer;
  return StatusSuccess;
}

}  // namespace

Status ReplaceStringsUtf8(void* /*context*/, const StringSpan* text, const ReplacementRule* rules,
                          uint32_t count, StringObject** out, AllocTag tag) {
  return Replace<Utf8>(text, rules, count, out, tag);
}

Status ReplaceStringsUtf16(void* /*context*/, const StringSpan* text, const ReplacementRule* rules,
                           uint32_t count, StringObject** out, AllocTag tag) {
  return Replace<Utf16>(text, rules, count, out, tag);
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
