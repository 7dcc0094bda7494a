// Fixture: splits its own process command line with the host's splitter, as the host does at
// start-up (a count pass, then a fill pass), and writes the result to standard output:
//   count N
//   [u u u ...]   one line per argument, its UTF-16 code units in hex
// Exits 0, or 1 after a line "error <status>" when a pass fails.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "host/command_line.h"
#include "platform/process.h"
#include "runtime/objects.h"
#include "tests/runtime/runtime_bootstrap.h"

int main() {
  ry::test::BootstrapRuntime();
  const platform::UnicodeText& line = platform::GetProcessParameters().CommandLine;
  const ry::StringSpan text{line.length, line.buffer};
  uint32_t count = 0;
  ry::Status status = ry::SplitCommandLine(&text, nullptr, 0, &count);
  if (status != ry::StatusSuccess && status != ry::StatusBufferTooSmall) {
    std::printf("error %016" PRIx64 "\n", static_cast<uint64_t>(status));
    return 1;
  }
  std::vector<ry::StringObject*> argv(count);
  status = ry::SplitCommandLine(&text, argv.data(), count, &count);
  if (status != ry::StatusSuccess) {
    std::printf("error %016" PRIx64 "\n", static_cast<uint64_t>(status));
    return 1;
  }
  std::printf("count %" PRIu32 "\n", count);
  for (ry::StringObject* arg : argv) {
    const auto* units = static_cast<const char16_t*>(arg->text.chars);
    std::printf("[");
    for (uint64_t i = 0; i < arg->text.length / 2; ++i)
      std::printf(i == 0 ? "%x" : " %x", static_cast<unsigned>(units[i]));
    std::printf("]\n");
  }
  ry::ReleaseObjectArray(reinterpret_cast<void* const*>(argv.data()), count);
  return 0;
}
