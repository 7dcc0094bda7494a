/* RY_STATIC_ASSERT stops the build on a false condition in C11 and in C++ alike: case 0 must
 * compile, case 1 must fail with the check's own message. */
#include "plugin-api/ry_assert.h"

RY_STATIC_ASSERT(sizeof(int) >= 2, "an int holds 16 bits");

#if RY_CASE == 1
RY_STATIC_ASSERT(sizeof(char) == 2, "ry_assert fires on a false layout check");
#endif
