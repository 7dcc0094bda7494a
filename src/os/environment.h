// Environment variables for plugins: read, set and remove the process's variables. Values come
// back as new UTF-16 string objects under a tag the caller chooses.
//
// Names and values are UTF-16 spans whose characters are followed by a 16-bit 0; only the
// character pointer is handed to the platform (the length field is not used). A name that is
// empty or holds '=' is refused by the platform with ERROR_INVALID_PARAMETER. The operations keep
// no state and may be called from any thread; the platform serialises changes to the
// environment. A failed call changes nothing and leaves *out null.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "runtime/alloc_tag.h"
#include "strings/string_object.h"

namespace ry {

// How many times a read asks again when the value grew between asking for its size and reading
// it, before it gives up with StatusUnexpectedResult.
inline constexpr int kEnvironmentReadAttempts = 4;

// The value of name as a new "StringUTF16" object under tag (owned by the caller), also when
// empty. context is ignored. Failures (out null):
//   StatusVariableNotFound      not defined (ProcessEnvironmentSizeFailed, or
//                               ProcessEnvironmentReadFailed when it went away meanwhile)
//   the platform's error        with ProcessEnvironmentReadError and ProcessEnvironmentSizeFailed
//                               (or ProcessEnvironmentReadFailed)
//   StatusOutOfMemory           no buffer or no string object
//   StatusUnexpectedResult      the value kept growing while being read
//                               (ProcessEnvironmentReadFailed)
[[nodiscard]] Status ReadEnvironmentVariable(void* context, const StringSpan* name,
                                             StringObject** out, AllocTag tag);

// Sets name to value. 0, or the platform's error as a Status (StatusUnexpectedResult when it
// left none); StatusInvalidArgument for a null value (removing is DeleteEnvironmentVariable's).
[[nodiscard]] Status WriteEnvironmentVariable(const StringSpan* name, const StringSpan* value);

// Removes name; 0 also when it was not defined. Failures as for WriteEnvironmentVariable.
[[nodiscard]] Status DeleteEnvironmentVariable(const StringSpan* name);

}  // namespace ry
