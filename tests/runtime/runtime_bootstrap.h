// Test-only bring-up of the object runtime, doing what the runtime start-up does for the parts
// tests need: every tracker bucket initialised, then "Type" bootstrapped from a zeroed temporary
// body and "Alloc", "StringUTF8" and "StringUTF16" registered, in that order (slots 0-3).
//
// Runs once per process; later calls do nothing. Call it at the start of every test that uses
// objects or types (also inside death-test statements, which may run in a fresh process).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "runtime/builtin_types.h"
#include "runtime/object_tracker.h"
#include "runtime/type_table.h"
#include "strings/string_span.h"

namespace ry::test {

inline void BootstrapRuntime() {
  static const bool done = [] {
    for (TrackerBucket& bucket : ObjectTracker) InitializeTrackerBucket(&bucket);
    alignas(16) static unsigned char temporary_type[kBootstrapTypeBodySize] = {};
    g_type_type = reinterpret_cast<TypeObject*>(temporary_type);
    struct Builtin {
      const char16_t* name;
      uint64_t length;
      TypeObject** global;
    };
    const Builtin builtins[] = {{u"Type", 8, &g_type_type},
                                {u"Alloc", 10, &g_alloc_type},
                                {u"StringUTF8", 20, &g_string_utf8_type},
                                {u"StringUTF16", 22, &g_string_utf16_type}};
    for (const Builtin& b : builtins) {
      StringSpan name{b.length, b.name};
      Status status = CreateType(&name, nullptr, b.global);
      if (IsFailure(status)) {
        std::fprintf(stderr, "runtime bootstrap: registering a built-in type failed\n");
        std::abort();
      }
    }
    return true;
  }();
  (void)done;
}

}  // namespace ry::test
