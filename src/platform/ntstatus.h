// Native status values: the results of the platform's Nt* calls. Negative values are failures.
#pragma once

#include <cstdint>

namespace platform {

using NTSTATUS = int32_t;

inline constexpr bool NT_SUCCESS(NTSTATUS status) {
  return status >= 0;
}

// STATUS_SUCCESS, STATUS_INVALID_INFO_CLASS, ...: one constant per line of platform/ntstatus.def.
#define RY_NTSTATUS(name, value) inline constexpr NTSTATUS name = static_cast<NTSTATUS>(value);
#include "platform/ntstatus.def"
#undef RY_NTSTATUS

}  // namespace platform
