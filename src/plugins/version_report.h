// The file version of a module, read from its version resource, as a UTF-8 string object.
//
// The "FileVersion" text of the first string table whose translation is in a Unicode code page
// (1200 or 65001) wins; without a usable non-empty one the four numbers of the fixed file
// information are reported as "a.b.c.d". Stateless; any thread may call once the runtime has
// started. Resource memory belongs to the module and is only read.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/status.h"
#include "platform/types.h"
#include "strings/string_object.h"

namespace ry {

// Formats into buffer, which holds count UTF-16 characters, with the platform's 16-bit
// formatter, and always ends the buffer's text with a 0 (when count is not 0): output that does
// not fit is cut. Results: 0 when all of it fitted; StatusFormatInvalidArgument for a count of
// 0 or above 0x7fffffff (only the 0 is written, when there is room) or a format the formatter
// rejects (empty text); StatusFormatInsufficientBuffer when the output was cut.
[[nodiscard]] Status FormatBoundedUtf16V(char16_t* buffer, uint64_t count, const char16_t* format,
                                         va_list args);
[[nodiscard]] Status FormatBoundedUtf16(char16_t* buffer, uint64_t count, const char16_t* format,
                                        ...);

// The locked version resource (type 16, name 1, neutral language) of module (null: the host's
// executable), or null after a trace of the step that failed.
const void* FindVersionResource(platform::HMODULE module);

// Reads the file version of module (null: the host's executable). On success *out receives a
// new "StringUTF8" object created under kVersionTag ("SA05"), owned by the caller (release it
// with ReleaseObject), and the result is 0. On failure *out is null, and the result is
//   StatusInvalidArgument: out is null;
//   StatusFromWin32Error(ERROR_RESOURCE_NOT_FOUND): the module has no version resource;
//   StatusFromWin32Error(ERROR_RESOURCE_DATA_NOT_FOUND): the fixed file information cannot be
//     queried;
//   StatusFromWin32Error(ERROR_RESOURCE_TYPE_NOT_FOUND): it is shorter than 52 bytes or lacks
//     its signature;
//   the status of starting the builder or of formatting the numbers.
[[nodiscard]] Status GetFileVersionString(platform::HMODULE module, StringObject** out);

}  // namespace ry
