// Thread identity.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread: never 0, unique among the process's live threads.
// Cheap (read from a per-thread cache after the first call). Any thread may call.
uint32_t GetCurrentThreadId();

}  // namespace platform
