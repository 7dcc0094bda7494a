// Basic types shared by every platform service.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A GUID in its usual 16-byte layout: Data1..Data3 little-endian, then Data4 as written.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// Opaque handle of a kernel-like object (event, section, process pseudo-handle).
using Handle = void*;

// A loaded module: the handle the dynamic loader gave for it (the executable's own for
// GetModuleHandleW(nullptr)). Never unloaded by the host once loaded.
using HMODULE = void*;

// Win32 BOOL: nonzero is success.
using Bool = int32_t;

// The time-out of a wait that never expires (milliseconds).
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

}  // namespace platform
