// The writer's quick formatter for the common log message: a format whose directives are all
// plain %d, %i, %u, %x, %X and %s (no flag, width, precision or size) besides %%.
//
// It gives exactly the bytes the platform formatter (platform/format.h) gives for the same
// format and arguments, without that formatter's general parsing; any other directive makes it
// decline, and the caller then formats with the platform formatter. No state and no allocation:
// any thread may call it.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace ry {

// Formats format with args into buffer, which holds capacity bytes, followed by a zero byte.
// Returns the length of the text (without the zero byte), or -1 when the format holds another
// directive or the text and its zero byte do not fit (buffer then holds nothing of use). args is
// read from its start through a copy and left as it was.
int FormatPlainMessage(char* buffer, size_t capacity, const char* format, va_list args);

}  // namespace ry
