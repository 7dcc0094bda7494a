// Compiled by the tests with RY_CASE=0 (must compile) and RY_CASE=1.. (each must not compile):
// a Status returned by a host operation may not be dropped.

#include "runtime/objects.h"
#include "strings/string_builder.h"

namespace ry {

Status Check(TypeObject* type, StringBuilder* builder) {
  void* body = nullptr;
#if RY_CASE == 0
  const Status status = CreateObject(type, 16, MakeAllocTag("CC01"), &body, 0);
  if (IsFailure(status)) return status;
  return InitStringBuilderUtf8(builder, 16, MakeAllocTag("CC02"));
#elif RY_CASE == 1
  CreateObject(type, 16, MakeAllocTag("CC01"), &body, 0);  // the creation's status dropped
  return 0;
#elif RY_CASE == 2
  InitStringBuilderUtf8(builder, 16, MakeAllocTag("CC02"));  // dropped in a sequence
  return AppendRepeatedUtf8(builder, 'x', 1);
#endif
}

}  // namespace ry
