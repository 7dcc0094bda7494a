// Reading little-endian integers out of byte layouts (resources, version blocks) at any
// alignment. Pure functions; any thread. The caller has checked that the bytes are there.
#pragma once

#include <cstdint>

namespace platform {

inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace platform
