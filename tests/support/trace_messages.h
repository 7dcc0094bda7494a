// Captured trace messages as the tests compare them: component, number and raw argument bytes,
// with the encodings of the common arguments and a printer for failure output.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "trace/trace_point.h"

namespace ry::test {

// A captured message reduced to what the tests compare.
struct Message {
  trace::Component component;
  uint16_t number;
  std::vector<std::vector<uint8_t>> arguments;
  bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Message& m) {
  os << trace::InfoOf(m.component).name << " " << m.number << " (";
  for (const auto& a : m.arguments) {
    os << " ";
    for (uint8_t b : a) os << std::hex << static_cast<int>(b) << std::dec << ".";
  }
  return os << " )";
}

inline std::vector<uint8_t> U64Bytes(uint64_t v) {
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &v, 8);
  return out;
}
inline std::vector<uint8_t> U32Bytes(uint32_t v) {
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// What a message whose single argument is a 64-bit status looks like.
inline Message StatusMessage(trace::Component c, uint16_t number, int64_t status) {
  return {c, number, {U64Bytes(static_cast<uint64_t>(status))}};
}
inline Message BareMessage(trace::Component c, uint16_t number) {
  return {c, number, {}};
}

}  // namespace ry::test
