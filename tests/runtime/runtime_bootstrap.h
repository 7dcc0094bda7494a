// Brings the object runtime up for a test process through the product's own start-up, once per
// process: later calls do nothing. Call it at the start of every test that uses objects or types
// (also inside death-test statements, which may run in a fresh process).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "runtime/builtin_types.h"
#include "runtime/object_tracker.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/type_table.h"

namespace ry::test {

inline void BootstrapRuntime() {
  static const bool done = [] {
    if (IsFailure(StartRuntime())) {
      std::fprintf(stderr, "runtime bootstrap: the runtime did not start\n");
      std::abort();
    }
    return true;
  }();
  (void)done;
}

}  // namespace ry::test
