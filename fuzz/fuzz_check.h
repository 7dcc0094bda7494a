// What every fuzz target does when a property fails: names it and aborts, so that libFuzzer keeps
// the input as a crash and the message says which check it broke.
#pragma once

#include <cstdio>
#include <cstdlib>

#define RY_FUZZ_CHECK(condition)                                                         \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
