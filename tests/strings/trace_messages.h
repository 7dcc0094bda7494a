// Expected trace messages named by their trace points, for the string tests.
#pragma once

#include <cstdint>

#include "tests/strings/strings_test_support.h"
#include "trace/trace_point.h"

namespace ry::test {

// A message of point P whose one argument is a 64-bit status.
template <typename P>
Message StatusMessageOf(int64_t status) {
  return {P::kComponent, P::kNumber, {U64Bytes(static_cast<uint64_t>(status))}};
}
// A message of point P with one 32-bit argument.
template <typename P>
Message U32MessageOf(uint32_t value) {
  return {P::kComponent, P::kNumber, {U32Bytes(value)}};
}
// A message of point P without arguments.
template <typename P>
Message BareMessageOf() {
  return {P::kComponent, P::kNumber, {}};
}

}  // namespace ry::test
