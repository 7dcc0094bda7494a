// Every heap allocation of the host's main paths, made to fail in turn: each run must end with a
// failure status or success, never a crash, and leave no block behind. Each run is a child
// process of its own, since the runtime starts once per process.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "host/command_line.h"
#include "host/host_main.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "plugins/version_report.h"
#include "runtime/allocator.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/tag_stats.h"

namespace ry {
namespace {

using platform::fault::Service;

constexpr int kFaultFired = 0;
constexpr int kFaultNeverFired = 2;
constexpr int kBroken = 1;

// True when some tag still has bytes in use.
bool AnyBlockLeft() {
  bool left = false;
  for (const TagStatsEntry& entry : TagStats) {
    if (entry.tag != 0 && entry.bytes_in_use != 0) {
      std::fprintf(stderr, "tag %.4s: %lld bytes left\n", reinterpret_cast<const char*>(&entry.tag),
                   static_cast<long long>(entry.bytes_in_use));
      left = true;
    }
  }
  return left;
}

// Runs scenario in a child with the nth heap allocation failing; the child's exit code says
// whether the fault fired and whether the run stayed whole.
int RunWithFailingAllocation(uint32_t nth, const std::function<bool()>& scenario) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    platform::fault::Arm(Service::HeapAlloc, nth, platform::ERROR_NOT_ENOUGH_MEMORY);
    bool whole = scenario();
    bool fired = (platform::fault::internal::g_armed.load() &
                  (1u << static_cast<uint32_t>(Service::HeapAlloc))) == 0;
    if (AnyBlockLeft()) whole = false;
    _exit(!whole ? kBroken : fired ? kFaultFired : kFaultNeverFired);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fails allocation 1, 2, ... until a run completes without reaching the failing one.
void EveryAllocationFails(const std::function<bool()>& scenario) {
  uint32_t nth = 1;
  for (;; ++nth) {
    int result = RunWithFailingAllocation(nth, scenario);
    if (result == kFaultNeverFired) break;
    ASSERT_EQ(result, kFaultFired) << "with allocation " << nth << " failing";
    ASSERT_LT(nth, 10000u);
  }
  EXPECT_GT(nth, 1u);  // the scenario allocates at all
}

TEST(AllocationFailureTest, HostMainSurvivesEveryFailedAllocation) {
  EveryAllocationFails([] {
    Status status = HostMain();
    return status == StatusSuccess || IsFailure(status);
  });
}

TEST(AllocationFailureTest, SplitAndVersionReportSurviveEveryFailedAllocation) {
  EveryAllocationFails([] {
    if (IsFailure(StartRuntime())) {
      StopRuntime();
      return true;
    }
    // ryhost "a b" c\\\"d --version "" tail\  : six arguments.
    const char16_t text[] = u"ryhost \"a b\" c\\\\\\\"d --version \"\" tail\\";
    StringSpan span = {sizeof text - 2, text};
    uint32_t count = 0;
    Status status = SplitCommandLine(&span, nullptr, 0, &count);
    bool whole = status == StatusBufferTooSmall || IsFailure(status);
    if (status == StatusBufferTooSmall) {
      auto** array = static_cast<StringObject**>(AllocateMemory(uint64_t{count} * 8, 0x54534554));
      if (array != nullptr) {
        uint32_t filled = 0;
        status = SplitCommandLine(&span, array, count, &filled);
        if (status == StatusSuccess) {
          whole = whole && filled == 6;
          ReleaseObjectArray(reinterpret_cast<void* const*>(array), filled);
        }
        FreeMemory(array);
      }
    }
    StringObject* version = nullptr;
    status = GetFileVersionString(nullptr, &version);  // this test binary is stamped too
    if (status == StatusSuccess) {
      whole = whole && version != nullptr && version->text.length == sizeof RY_VERSION - 1;
      ReleaseObject(version);
    } else {
      whole = whole && IsFailure(status) && version == nullptr;
    }
    StopRuntime();
    return whole;
  });
}

}  // namespace
}  // namespace ry
