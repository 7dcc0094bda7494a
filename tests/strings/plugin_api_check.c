/* Compiled as C11: the string declarations plugins see are plain C. */
#include "ry_strings.h"

/* A plugin reads a string object's text without calling the host. */
uint64_t ry_check_string_length(const RyStringObject* s);
uint64_t ry_check_string_length(const RyStringObject* s) {
  return s->text.length;
}

_Static_assert(sizeof(RyStringBuilder) == 32, "RyStringBuilder is 32 bytes");

/* A plugin fills a rule table of its own for the replacement operations. */
RyReplacementRule ry_check_rule(const RyStringSpan* pattern, const RyStringSpan* replacement);
RyReplacementRule ry_check_rule(const RyStringSpan* pattern, const RyStringSpan* replacement) {
  RyReplacementRule rule = {1u, 0u, {0u, 0}, {0u, 0}};
  rule.pattern = *pattern;
  rule.replacement = *replacement;
  return rule;
}

_Static_assert(sizeof(RyReplacementRule) == 40, "RyReplacementRule is 40 bytes");
