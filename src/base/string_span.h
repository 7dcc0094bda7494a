// The host's name for the span of text that crosses the plugin boundary. It lives with module
// loading, the lowest folder that takes a span, so that every folder using it includes downwards.
#pragma once

#include "plugin-api/ry_string_span.h"

namespace ry {

// A length in bytes and a pointer to characters whose encoding the taking operation fixes.
using StringSpan = RyStringSpan;

}  // namespace ry
