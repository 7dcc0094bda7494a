// One run of the host's main sequence with a heap allocation failing, for the allocation-failure
// sweep: RY_SWEEP_NTH names the failing allocation (1 = the first), RY_SWEEP_PERSISTENT=1 makes it
// and every later one fail. The command line is the host's. Prints one line,
//   status=0x<16 hex digits> fired=<0|1> left=<0|1> failed=<tags>
// (fired: the failing allocation was reached; left: some allocation tag still holds bytes after
// the teardown; failed: the tags whose allocations failed, "-" for none) and exits with 0; a crash
// or a fast-fail ends it otherwise.

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_main.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "runtime/tag_stats.h"

int main() {
  using platform::fault::Service;
  const char* nth_text = std::getenv("RY_SWEEP_NTH");
  const char* persistent_text = std::getenv("RY_SWEEP_PERSISTENT");
  uint32_t nth =
      nth_text != nullptr ? static_cast<uint32_t>(std::strtoul(nth_text, nullptr, 10)) : 0;
  bool persistent = persistent_text != nullptr && std::strcmp(persistent_text, "1") == 0;
  if (nth != 0)
    platform::fault::Arm(Service::HeapAlloc, nth, platform::ERROR_NOT_ENOUGH_MEMORY, persistent);

  ry::Status status = ry::HostMain();

  const bool fired = nth != 0 && platform::fault::FiredCount(Service::HeapAlloc) != 0;
  platform::fault::DisarmAll();
  bool left = false;
  for (const ry::TagStatsEntry& entry : ry::TagStats) {
    if (entry.tag != 0 && entry.failures != 0)
      std::fprintf(stderr, "tag %.4s: %u failed allocations\n",
                   reinterpret_cast<const char*>(&entry.tag), entry.failures);
    if (entry.tag != 0 && entry.bytes_in_use != 0) {
      std::fprintf(stderr, "tag %.4s: %lld bytes left\n", reinterpret_cast<const char*>(&entry.tag),
                   static_cast<long long>(entry.bytes_in_use));
      left = true;
    }
  }
  char tags[64] = "-";
  size_t at = 0;
  for (const ry::TagStatsEntry& entry : ry::TagStats) {
    if (entry.tag == 0 || entry.failures == 0 || at + 5 >= sizeof tags) continue;
    if (at != 0) tags[at++] = ',';
    std::memcpy(tags + at, &entry.tag, 4);
    at += 4;
    tags[at] = 0;
  }
  char line[160];
  int n = std::snprintf(line, sizeof line, "status=0x%016" PRIX64 " fired=%d left=%d failed=%s\n",
                        static_cast<uint64_t>(status), fired ? 1 : 0, left ? 1 : 0, tags);
  if (write(1, line, static_cast<size_t>(n)) != n) return 3;
  std::fflush(nullptr);
  _exit(0);
}
