// Internal to the POSIX backend: the parser of the code-integrity options file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix {

// Parses the text of a code-integrity options file into CODEINTEGRITY_OPTION_* bits
// (ENABLED always set). Lines are "name = value", blank, or comments from '#'; the one name is
// "test-signing" with the value "on" or "off"; a name given twice, an unknown name or value, or a
// NUL byte makes the whole file malformed: returns false and leaves *options alone.
bool ParseCodeIntegrityOptions(const char* text, size_t length, uint32_t* options);

}  // namespace platform::posix
