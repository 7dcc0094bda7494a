// Test support: the stress mode of the concurrency tests. With RY_STRESS=1 in the environment the
// tests of the lock-free and futex protocols run more threads for many more rounds: for runs on
// weakly ordered hardware (a 64-bit Arm machine), where an ordering too weak shows only rarely.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ry::test {

inline bool StressMode() {
  const char* value = std::getenv("RY_STRESS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// count rounds normally, twenty times as many under stress.
template <typename T>
T StressRounds(T count) {
  return StressMode() ? count * 20 : count;
}

// count threads normally; under stress four times as many, and at least two per processor.
template <typename T>
T StressThreads(T count) {
  if (!StressMode()) return count;
  const T processors = static_cast<T>(std::thread::hardware_concurrency());
  return std::max(count * 4, processors * 2);
}

}  // namespace ry::test
