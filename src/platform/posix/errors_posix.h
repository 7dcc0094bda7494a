// Internal to the POSIX backend: the error numbers of its system calls in the interface's terms.
#pragma once

#include <cstdint>

namespace platform {

// The one table from errno to Win32 error numbers (unknown values give ERROR_GEN_FAILURE).
uint32_t Win32ErrorFromErrno(int errno_value);

}  // namespace platform
