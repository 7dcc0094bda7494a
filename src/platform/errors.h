// The platform's error vocabulary: Win32 error numbers kept per thread as the last error.
#pragma once

#include <cstdint>

namespace platform {

// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...: one constant per line of platform/errors.def.
#define RY_WIN32_ERROR(name, number) inline constexpr uint32_t name = number;
#include "platform/errors.def"
#undef RY_WIN32_ERROR

// The calling thread's last error.
uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace platform
