// Every failing platform call the host's main paths can meet, made to fail in turn: once (the
// nth call only) and persistently (the nth call and every one after it). Each run is a child
// process of its own, since the runtime starts once per process.
//
// A run whose fault fired must end with a failure status, unless the fault hit a path that
// recovers; then its result must be the one of a run without any fault. The paths that recover:
//   - the page lock of the allocation statistics (VirtualLock): the statistics stay usable,
//     merely unlocked; the start-up says so with its warning and goes on.
//   - the filter of the signature policy (ExecSupervisor): the policy step warns that the
//     policy is not applied process-wide; the loader's checks stay and the run goes on.
//   - reading the version's "FileVersion" text: when the translation list cannot be read (error
//     10 of the version report), the table's value cannot be queried (silently), or the text
//     cannot be converted (warning 11, e.g. for a failed allocation) or copied (error 12), the
//     report falls back to the fixed version, which reads the resource again. A one-off fault
//     leaves that fallback whole; a persistent one makes it fail too.
// Nothing else recovers: any other heap allocation, the load of "bcryptprimitives.dll" (its
// ProcessPrng is required) and finding, loading and locking the version resource end the run
// with a failure. Every run, whatever its end, must leave no block behind and never crash.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "host/command_line.h"
#include "host/host_main.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/trace_capture.h"
#include "plugins/version_report.h"
#include "runtime/allocator.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/tag_stats.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

using platform::fault::Service;

// What a scenario ends with: its status, and whether what it got back was in order (counts,
// lengths, null outputs on failure).
struct Outcome {
  Status status;
  bool consistent;
};

// What a child reports to the test through a pipe.
struct Report {
  Status status;
  uint32_t fired;  // calls of the service that the fault made fail
  bool consistent;
  bool leaked;         // some tag still had bytes in use after the scenario
  uint32_t announced;  // messages by which paths that recover say so
};

// The fault of one run; nth 0 arms nothing.
struct Fault {
  Service service;
  uint32_t error;
  uint32_t nth;
  bool persistent;
};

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

// How many of the messages show a path that recovers from a failure: the page lock's warning,
// or the version report giving up the "FileVersion" text for the fixed version.
uint32_t RecoveriesAnnounced(const std::vector<platform::CapturedMessage>& messages) {
  uint32_t count = 0;
  auto is = [](const platform::CapturedMessage& m, trace::Component component, uint16_t number) {
    return m.guid == trace::InfoOf(component).guid && m.number == number;
  };
  for (const platform::CapturedMessage& m : messages) {
    if (is(m, trace::StatisticsVirtualLockFailed::kComponent,
           trace::StatisticsVirtualLockFailed::kNumber) ||
        is(m, trace::VersionTranslationQueryFailed::kComponent,
           trace::VersionTranslationQueryFailed::kNumber) ||
        is(m, trace::VersionUtf16TextNotConverted::kComponent,
           trace::VersionUtf16TextNotConverted::kNumber) ||
        is(m, trace::VersionUtf8TextCopyFailed::kComponent,
           trace::VersionUtf8TextCopyFailed::kNumber))
      ++count;
  }
  return count;
}

std::string Hex(Status s) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, static_cast<uint64_t>(s));
  return text;
}

// Runs scenario in a child with fault armed; false when the child did not come back with a
// report (a crash or a hang up).
bool RunOnce(const Fault& fault, const std::function<Outcome()>& scenario, Report* report) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Report r{};
    {
      platform::TraceCapture capture(kHostControlGuid, 5, 1);
      if (fault.nth != 0)
        platform::fault::Arm(fault.service, fault.nth, fault.error, fault.persistent);
      Outcome outcome = scenario();
      platform::fault::DisarmAll();
      r = {outcome.status, platform::fault::FiredCount(fault.service), outcome.consistent,
           AnyBlockLeft(), RecoveriesAnnounced(capture.Messages())};
    }
    _exit(write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  ssize_t got = read(fds[0], report, sizeof *report);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == static_cast<ssize_t>(sizeof *report) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// When a run whose fault fired may still end as a run without a fault.
enum class Recovery {
  kNever,
  kAlways,     // every call of the service lies on a path that recovers
  kAnnounced,  // only when the run sent more messages of paths that recover than a clean run
};

struct ServiceCase {
  const char* name;
  Service service;
  uint32_t error;
  Recovery once;        // the nth call fails
  Recovery persistent;  // the nth call and every later one fail
};

const ServiceCase kServices[] = {
    {"HeapAlloc", Service::HeapAlloc, platform::ERROR_NOT_ENOUGH_MEMORY, Recovery::kAnnounced,
     Recovery::kNever},
    {"VirtualLock", Service::VirtualLock, platform::ERROR_NOT_ENOUGH_MEMORY, Recovery::kAlways,
     Recovery::kAlways},
    {"LoadLibrary", Service::LoadLibrary, platform::ERROR_MOD_NOT_FOUND, Recovery::kNever,
     Recovery::kNever},
    {"GetModuleInformation", Service::GetModuleInformation, platform::ERROR_INVALID_HANDLE,
     Recovery::kNever, Recovery::kNever},
    {"FindResource", Service::FindResource, platform::ERROR_RESOURCE_NOT_FOUND, Recovery::kNever,
     Recovery::kNever},
    {"LoadResource", Service::LoadResource, platform::ERROR_RESOURCE_DATA_NOT_FOUND,
     Recovery::kNever, Recovery::kNever},
    {"LockResource", Service::LockResource, platform::ERROR_RESOURCE_DATA_NOT_FOUND,
     Recovery::kNever, Recovery::kNever},
    // Before the fallback the report queries only the translation list and the text; the
    // fallback's query of the fixed record comes after them and so never meets a one-off fault.
    {"VerQueryValue", Service::VerQueryValue, platform::ERROR_RESOURCE_TYPE_NOT_FOUND,
     Recovery::kAlways, Recovery::kNever},
    // The kernel refusing the filter of the signature policy: the policy step warns, the
    // loader's checks stay, and the run goes on as before.
    {"ExecSupervisor", Service::ExecSupervisor, platform::ERROR_NOT_SUPPORTED, Recovery::kAlways,
     Recovery::kAlways},
};

// Makes call 1, 2, ... of the service fail, once or persistently, until a run completes without
// reaching the failing call; returns how many calls the scenario makes (0 when it makes none).
uint32_t Sweep(const ServiceCase& c, bool persistent, const Report& clean,
               const std::function<Outcome()>& scenario) {
  SCOPED_TRACE(std::string(c.name) + (persistent ? ", persistent" : ", once"));
  uint32_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("failing call " + std::to_string(nth));
    Report r{};
    EXPECT_TRUE(RunOnce({c.service, c.error, nth, persistent}, scenario, &r)) << "the run crashed";
    if (r.fired == 0) break;
    if (!persistent) {
      EXPECT_EQ(r.fired, 1u);
    }
    EXPECT_TRUE(r.consistent);
    EXPECT_FALSE(r.leaked);
    const Recovery recovery = persistent ? c.persistent : c.once;
    if (recovery == Recovery::kAlways ||
        (recovery == Recovery::kAnnounced && r.announced > clean.announced)) {
      EXPECT_EQ(r.status, clean.status)
          << Hex(r.status) << ", without the fault " << Hex(clean.status);
    } else {
      EXPECT_TRUE(IsFailure(r.status)) << "the fault fired and the run returned " << Hex(r.status);
    }
    if (testing::Test::HasFailure() || nth >= 10000) break;
  }
  return nth - 1;
}

// The run without a fault (which must succeed when clean_succeeds), then every sweep.
// calls_expected names the services the scenario is known to call; each of them must be swept
// at least once.
void SweepEveryService(const std::function<Outcome()>& scenario, bool clean_succeeds,
                       std::initializer_list<Service> calls_expected) {
  Report clean{};
  ASSERT_TRUE(RunOnce({Service::HeapAlloc, 0, 0, false}, scenario, &clean));
  ASSERT_TRUE(clean.consistent);
  ASSERT_FALSE(clean.leaked);
  if (clean_succeeds) {
    ASSERT_EQ(clean.status, StatusSuccess) << Hex(clean.status);
  }
  for (const ServiceCase& c : kServices) {
    for (bool persistent : {false, true}) {
      uint32_t calls = Sweep(c, persistent, clean, scenario);
      if (testing::Test::HasFailure()) return;
      for (Service s : calls_expected) {
        if (s == c.service) {
          EXPECT_GT(calls, 0u) << c.name << " is never called";
        }
      }
    }
  }
}

// True when this process's command line ends with "--version", as the host reads it.
bool CommandLineAsksForVersion() {
  const platform::UnicodeText& line = platform::GetProcessParameters().CommandLine;
  constexpr char16_t kTail[] = u" --version";
  constexpr size_t kTailBytes = sizeof kTail - 2;
  return line.length >= kTailBytes &&
         std::memcmp(reinterpret_cast<const char*>(line.buffer) + line.length - kTailBytes, kTail,
                     kTailBytes) == 0;
}

// Runs the current test again in a process whose command line ends with "--version", so that
// the host's main sequence takes the version report; the test passes when that run passes.
void RerunWithVersion() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "host_tests", filter.c_str(), "--version", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run with --version failed";
}

Outcome RunHostMain() {
  return {HostMain(), true};
}

TEST(AllocationFailureTest, HostMainWithoutVersionFailsOnEveryFaultItCannotRecoverFrom) {
  ASSERT_FALSE(CommandLineAsksForVersion());
  SweepEveryService(RunHostMain, false,
                    {Service::HeapAlloc, Service::VirtualLock, Service::LoadLibrary,
                     Service::ExecSupervisor});
}

TEST(AllocationFailureTest, HostMainWithVersionFailsOnEveryFaultItCannotRecoverFrom) {
  if (!CommandLineAsksForVersion()) {
    RerunWithVersion();
    return;
  }
  SweepEveryService(
      RunHostMain, true,
      {Service::HeapAlloc, Service::VirtualLock, Service::LoadLibrary, Service::FindResource,
       Service::LoadResource, Service::LockResource, Service::VerQueryValue,
       Service::ExecSupervisor});
}

// The command-line split and the version report on their own, each result checked; the first
// failure is the scenario's status.
Outcome SplitAndReportVersion() {
  RegisterTraceProvider();
  Status first = StartRuntime();
  if (IsFailure(first)) {
    StopRuntime();
    UnregisterTraceProvider();
    return {first, true};
  }
  bool consistent = true;
  auto note = [&first](Status s) {
    if (IsFailure(s) && !IsFailure(first)) first = s;
  };
  // ryhost "a b" c\\\"d --version "" tail\  : six arguments.
  const char16_t text[] = u"ryhost \"a b\" c\\\\\\\"d --version \"\" tail\\";
  StringSpan span = {sizeof text - 2, text};
  uint32_t count = 0;
  Status status = SplitCommandLine(&span, nullptr, 0, &count);
  if (status == StatusBufferTooSmall) {
    consistent = consistent && count == 6;
    auto** array = static_cast<StringObject**>(AllocateMemory(uint64_t{count} * 8, 0x54534554));
    if (array == nullptr) {
      note(StatusOutOfMemory);
    } else {
      uint32_t filled = 0;
      status = SplitCommandLine(&span, array, count, &filled);
      note(status);
      if (status == StatusSuccess) {
        consistent = consistent && filled == 6;
        ReleaseObjectArray(reinterpret_cast<void* const*>(array), filled);
      }
      FreeMemory(array);
    }
  } else {
    consistent = consistent && IsFailure(status);
    note(status);
  }
  StringObject* version = nullptr;
  status = GetFileVersionString(nullptr, &version);  // this test binary is stamped too
  note(status);
  if (status == StatusSuccess) {
    consistent = consistent && version != nullptr && version->text.length == sizeof RY_VERSION - 1;
    ReleaseObject(version);
  } else {
    consistent = consistent && version == nullptr;
  }
  StopRuntime();
  UnregisterTraceProvider();
  return {first, consistent};
}

TEST(AllocationFailureTest, SplitAndVersionReportFailOnEveryFaultTheyCannotRecoverFrom) {
  SweepEveryService(SplitAndReportVersion, true, {Service::HeapAlloc, Service::FindResource});
}

}  // namespace
}  // namespace ry
