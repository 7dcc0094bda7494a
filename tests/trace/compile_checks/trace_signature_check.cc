// Compiled by the tests with RY_CASE=0 (must compile) and RY_CASE=1.. (each must not compile):
// a trace point accepts only arguments of exactly its declared kinds.

#include <cstdint>

#include "trace/trace_point.h"

namespace ry::trace {
using StatusPoint = Point<Component::Host, 97, Level::Error, void(U64)>;
using CountPoint = Point<Component::Host, 98, Level::Error, void(U32, U8)>;
using TextPoint = Point<Component::Host, 99, Level::Error, void(Str, WStr)>;
}  // namespace ry::trace

using namespace ry::trace;

void Check(int32_t i32, uint64_t u64, char c, const char* s, const char16_t* w) {
#if RY_CASE == 0
  RY_TRACE(StatusPoint, u64);
  RY_TRACE(StatusPoint, int64_t{-1});
  RY_TRACE(CountPoint, i32, c);
  RY_TRACE(TextPoint, s, w);
  RY_TRACE(TextPoint, nullptr, nullptr);
#elif RY_CASE == 1
  RY_TRACE(StatusPoint, i32);  // 32-bit value for a 64-bit argument
#elif RY_CASE == 2
  RY_TRACE(StatusPoint);  // missing argument
#elif RY_CASE == 3
  RY_TRACE(StatusPoint, u64, u64);  // one too many
#elif RY_CASE == 4
  RY_TRACE(CountPoint, i32, i32);  // 32-bit value for an 8-bit argument
#elif RY_CASE == 5
  RY_TRACE(TextPoint, w, s);  // narrow and wide strings swapped
#elif RY_CASE == 6
  RY_TRACE(StatusPoint, s);  // pointer for an integer
#endif
  (void)i32, (void)u64, (void)c, (void)s, (void)w;
}
