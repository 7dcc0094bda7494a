// The host's name for the span of text that crosses the plugin boundary.
#pragma once

#include "plugin-api/ry_string_span.h"

namespace ry {

// A length in bytes and a pointer to characters whose encoding the taking operation fixes.
using StringSpan = RyStringSpan;

}  // namespace ry
