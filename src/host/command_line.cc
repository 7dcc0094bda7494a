#include "host/command_line.h"

#include <cstring>

#include "runtime/objects.h"
#include "strings/string_builder.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// Which append of an argument failed, for its trace point.
enum class Step { kHalvedBackslashes, kEscapedQuote, kPendingBackslashes, kCharacter, kTrailing };

void TraceStepFailure(Step step, Status status) {
  const uint64_t s = TraceStatus(status);
  switch (step) {
    case Step::kHalvedBackslashes: RY_TRACE(ProcessArgumentHalvedBackslashesFailed, s); break;
    case Step::kEscapedQuote: RY_TRACE(ProcessArgumentEscapedQuoteFailed, s); break;
    case Step::kPendingBackslashes: RY_TRACE(ProcessArgumentPendingBackslashesFailed, s); break;
    case Step::kCharacter: RY_TRACE(ProcessArgumentCharacterFailed, s); break;
    case Step::kTrailing: RY_TRACE(ProcessArgumentTrailingBackslashesFailed, s); break;
  }
}

// Builds the argument that starts at chars[*i] (not a blank) into a new string object and
// leaves *i at the blank or tab that ended it, or at n.
Status BuildArgument(const char16_t* chars, uint64_t n, uint64_t* i, StringObject** out) {
  *out = nullptr;
  StringBuilder builder;
  Status status = InitStringBuilderUtf16(&builder, 10, kArgumentTag);
  if (IsFailure(status)) {
    RY_TRACE(ProcessArgumentBuilderFailed, TraceStatus(status));
    return status;
  }
  uint64_t backslashes = 0;
  bool quoted = false;
  Step step = Step::kCharacter;
  uint64_t at = *i;
  for (; at < n; ++at) {
    const char16_t c = chars[at];
    if (c == u'\\') {
      ++backslashes;
    } else if (c == u'"') {
      if (backslashes == 0) {
        quoted = !quoted;
        continue;
      }
      if (backslashes / 2 != 0) {
        step = Step::kHalvedBackslashes;
        status = AppendRepeatedUtf16(&builder, u'\\', backslashes / 2);
        if (IsFailure(status)) break;
      }
      if (backslashes % 2 != 0) {
        step = Step::kEscapedQuote;
        status = AppendRepeatedUtf16(&builder, u'"', 1);
        if (IsFailure(status)) break;
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
    } else {
      if (backslashes != 0) {
        step = Step::kPendingBackslashes;
        status = AppendRepeatedUtf16(&builder, u'\\', backslashes);
        if (IsFailure(status)) break;
        backslashes = 0;
      }
      if (!quoted && IsBlank(c)) break;
      step = Step::kCharacter;
      status = AppendRepeatedUtf16(&builder, c, 1);
      if (IsFailure(status)) break;
    }
  }
  if (!IsFailure(status) && backslashes != 0) {
    step = Step::kTrailing;
    status = AppendRepeatedUtf16(&builder, u'\\', backslashes);
  }
  if (IsFailure(status)) {
    TraceStepFailure(step, status);
    ReleaseStringBuilderUtf16(&builder);
    return status;
  }
  *i = at;
  *out = builder.buffer;  // the builder's reference passes to the caller
  return StatusSuccess;
}

}  // namespace

Status SplitCommandLine(const StringSpan* text, StringObject** array, uint32_t capacity,
                        uint32_t* count) {
  *count = 0;
  // Without an array nothing can be filled, whatever capacity says.
  if (array == nullptr) capacity = 0;
  if (capacity != 0) std::memset(array, 0, uint64_t{capacity} * sizeof(StringObject*));
  const uint64_t n = text->length / 2;
  if (n == 0) return StatusSuccess;
  const auto* chars = static_cast<const char16_t*>(text->chars);

  uint64_t i = 0;
  uint32_t arguments = 0;
  for (;;) {
    while (i < n && IsBlank(chars[i])) ++i;
    if (i >= n) break;
    StringObject* argument = nullptr;
    // The count is 32-bit: a text with more arguments than it can hold is refused whole.
    Status status =
        arguments == UINT32_MAX ? StatusOverflow : BuildArgument(chars, n, &i, &argument);
    if (IsFailure(status)) {
      RY_TRACE(ProcessSplitCommandLineFailed, TraceStatus(status));
      if (capacity != 0) ReleaseObjectArray(reinterpret_cast<void* const*>(array), capacity);
      return status;
    }
    if (arguments < capacity)
      array[arguments] = argument;
    else
      ReleaseObject(argument);
    ++i;
    ++arguments;
    if (i >= n) break;
  }
  *count = arguments;
  return arguments > capacity ? StatusBufferTooSmall : StatusSuccess;
}

}  // namespace ry
