// The host's environment block, as UTF-16 names and values.
//
// The block is a copy of the process environment taken when the process starts; from then on it
// is read and changed through these calls only. The C library's own environment (what getenv
// reads, and what a program started with it inherits) is never written: a change made here is
// seen by GetEnvironmentVariableW and by nothing that reads the C library's copy. Names are
// case-sensitive (as the process environment is). Every call takes one platform lock, so
// concurrent reads and changes through these calls are serialised. A variable of the process
// environment whose bytes are not UTF-8 reads with U+FFFD for each ill-formed subpart. Any thread
// may call. A failure changes nothing.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform {

// The longest value in characters the platform keeps (without the terminator).
#if defined(_WIN32)
// Windows keeps at most 32767 characters with the terminator; a longer value would be cut.
inline constexpr uint32_t kMaxEnvironmentValue = 32766;
#else
inline constexpr uint32_t kMaxEnvironmentValue = 32767;
#endif

// Reads the value of name (NUL-terminated UTF-16). size is buffer's room in characters.
//   The value fits with its terminator (length < size): it is copied with a terminating 0 and
//     its length in characters is returned (0 for an empty value; the last error is untouched).
//   It does not fit: nothing is written; the characters needed, terminator included, are
//     returned (at least 1). buffer may be null with size 0, to ask for the size.
//   Failure: 0 with the last error: ERROR_ENVVAR_NOT_FOUND (203) when it is not defined;
//     ERROR_INVALID_PARAMETER (87) for a null or empty name or one that holds '=' or has no
//     UTF-8 form (an unpaired surrogate); the error of an armed fault of
//     Service::GetEnvironmentVariable.
uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size);

// Sets name to value (both NUL-terminated UTF-16), or removes name when value is null (also
// when it is not defined). Returns nonzero on success; 0 with the last error:
// ERROR_INVALID_PARAMETER (87) for a null or empty name or one that holds '=';
// ERROR_NO_UNICODE_TRANSLATION (1113) for a name or value with an unpaired surrogate;
// ERROR_FILENAME_EXCED_RANGE (206) for a value longer than kMaxEnvironmentValue characters;
// ERROR_NOT_ENOUGH_MEMORY; the error of an armed fault of Service::SetEnvironmentVariable.
Bool SetEnvironmentVariableW(const char16_t* name, const char16_t* value);

}  // namespace platform
