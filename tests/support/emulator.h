// Test support: whether the test runs under a user-mode emulator (qemu-user), which does not
// implement every facility of the kernel it stands on.
#pragma once

#include <fstream>
#include <string>

namespace ry::test {

// The file name of the emulator that runs this process ("qemu-aarch64"), or "" when it runs
// natively. qemu-user shows the emulated program its own view of /proc/self/maps, but the
// thread's view of the real mappings still holds the emulator's image.
inline std::string EmulatorName() {
  static const std::string name = [] {
    std::ifstream maps("/proc/thread-self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      const size_t slash = line.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string file = line.substr(slash + 1);
      if (file.rfind("qemu-", 0) == 0) return file;
    }
    return std::string();
  }();
  return name;
}

}  // namespace ry::test

// Skips the test, with the reason, when an emulator runs it.
#define RY_SKIP_UNDER_EMULATOR(reason)                                                   \
  do {                                                                                   \
    if (!::ry::test::EmulatorName().empty())                                             \
      GTEST_SKIP() << ::ry::test::EmulatorName() << " cannot run this test: " << reason; \
  } while (0)
