// Thread names: SetThreadName names the calling thread through the platform's thread-information
// call, which keeps the name in UTF-16 and gives the kernel a copy cut at a character boundary.
// The host names its main thread "main"; plugins reach the operation through their operation
// table. Any thread may call it, any number of times; it names only the calling thread and
// keeps no state. A failure leaves the thread's name as it was.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"

namespace ry {

// The longest name in bytes.
inline constexpr uint64_t kMaxThreadNameBytes = 0xFFFE;

// Names the calling thread with the UTF-16 text of name (need not end with a 0).
//   StatusNameTooLong      longer than kMaxThreadNameBytes (with verbose trace ThreadNameTooLong)
//   StatusInvalidArgument  an odd number of bytes (not whole UTF-16 code units), or name null
//   the platform's NTSTATUS as a Status when it refuses the name
[[nodiscard]] Status SetThreadName(const StringSpan* name);

}  // namespace ry
