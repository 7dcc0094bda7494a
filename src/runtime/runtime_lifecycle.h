// The start and end of the object runtime.
//
// StartRuntime resolves the platform functions the host takes at run time (ProcessPrng), clears
// and pins the allocation statistics, initialises the object tracker and registers the built-in
// types "Type", "Alloc", "StringUTF8" and "StringUTF16" in that order. StopRuntime reports every
// type with its peak instance count, every object still alive and every allocation tag, and
// releases the types. Both are called once, by HostMain, on the main thread while no other thread
// uses the runtime; StopRuntime also runs after a failed StartRuntime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "platform/types.h"

namespace ry {

// A module the runtime loads at start-up, and the exports it takes from it.
struct DynamicModule {
  StringSpan file;           // UTF-16 file name, NUL-terminated after its length
  platform::HMODULE handle;  // null until loaded
  uint32_t load_flags;       // LoadModule flags: 1 signed image, 2 system folder only
};

struct DynamicImport {
  DynamicModule* module;
  StringSpan export_name;  // narrow, NUL-terminated after its length
  void** variable;         // receives the export's address (null when missing)
  uint8_t required;
};

// Fills buffer with bytes random bytes; nonzero on success. Null until StartRuntime resolved it.
using ProcessPrngFunction = platform::Bool (*)(uint8_t* buffer, size_t bytes);
extern ProcessPrngFunction g_process_prng;

// 0 once the runtime is up; StatusNotFound when a required import cannot be resolved, or the
// failure of registering a built-in type. Traces every step and failure.
[[nodiscard]] Status StartRuntime();

// Reports and releases what StartRuntime built; cannot fail (damaged bookkeeping ends the
// process with its fast-fail code). After it, no object operation may be used.
void StopRuntime();

}  // namespace ry
