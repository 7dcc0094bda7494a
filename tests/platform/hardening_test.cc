// Mitigation policies and heap termination on corruption. Applied policies last for the life of
// the process, so every test that applies one does it in a child of its own (EXPECT_EXIT).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "tests/support/emulator.h"
#include "tests/support/fast_fail.h"

namespace platform {
namespace {

// Checks mitigation policies and heap termination through what a caller can observe: the return
// value, the last error, or the way a child process ends. Refused requests take effect nowhere, so
// they run in the test process, where RefusalOf wraps Apply and reduces the outcome to one error
// number. Requests that succeed run inside EXPECT_EXIT, and the child reports by a distinct exit
// code or by a fast-fail whose printed line must match FastFailPattern. Injected faults stay armed
// in the test process, so the tests that use them disarm them before they return.
TEST(FastFailPattern, MatchesItsOwnCodeOnly) {
  using ::testing::ContainsRegex;
  using ::testing::Not;
  if (!kFastFailPrintsLine) GTEST_SKIP() << "this platform's fast-fail writes no line";
  EXPECT_THAT("ryhost: fast-fail code 5\n", ContainsRegex(ry::test::FastFailPattern(5)));
  // 5 is a prefix of 50, so a pattern that stopped at the digit would take one code for the other.
  EXPECT_THAT("ryhost: fast-fail code 50\n", Not(ContainsRegex(ry::test::FastFailPattern(5))));
  EXPECT_THAT("ryhost: fast-fail code 5", Not(ContainsRegex(ry::test::FastFailPattern(50))));
}

// The record always has two words, and length tells the call how many bytes of it count. With the
// default of 4, second lies outside the record; DEP takes 8 bytes, so flags 3 arrive as {3, 0}.
Bool Apply(uint32_t policy, uint32_t flags, size_t length = 4, uint32_t second = 0) {
  uint32_t record[2] = {flags, second};
  return SetProcessMitigationPolicy(policy, record, length);
}

// Gives 0 for success and the last error for a refusal. Clearing the error first means a refusal
// that sets no code also gives 0, and so fails the comparison instead of passing on a stale value.
uint32_t RefusalOf(uint32_t policy, uint32_t flags, size_t length = 4, uint32_t second = 0) {
  SetLastError(0);
  return Apply(policy, flags, length, second) ? 0 : GetLastError();
}

// None of these apply anything, so they run in the test process.
TEST(MitigationPolicies, BadRecordsAreRefused) {
  struct Case {
    const char* what;
    uint32_t policy, flags;
    size_t length;
    uint32_t second;
  } cases[] = {
      {"DEP record of 4 bytes", ProcessDEPPolicy, 3, 4, 0},
      {"DEP made permanent", ProcessDEPPolicy, 3, 8, 1},
      {"DEP unknown flag", ProcessDEPPolicy, 4, 8, 0},
      {"ASLR record of 8 bytes", ProcessASLRPolicy, 0xF, 8, 0},
      {"ASLR unknown flag", ProcessASLRPolicy, 0x10, 4, 0},
      {"strict handle unknown flag", ProcessStrictHandleCheckPolicy, 0x4, 4, 0},
      {"signature unknown flag", ProcessSignaturePolicy, 0x20, 4, 0},
      {"unknown policy", 17, 1, 4, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RefusalOf(c.policy, c.flags, c.length, c.second), ERROR_INVALID_PARAMETER) << c.what;
  // Apply always passes a record, so the null pointer needs a direct call.
  SetLastError(0);
  EXPECT_EQ(SetProcessMitigationPolicy(ProcessASLRPolicy, nullptr, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Unlike the unknown flags above, these requests get ERROR_NOT_SUPPORTED. For signatures, 0x20 is
// an invalid parameter while 0x2 is merely unsupported.
TEST(MitigationPolicies, PoliciesWithoutAFacilityAreNotSupported) {
  struct Case {
    uint32_t policy, flags;
  } cases[] = {{ProcessExtensionPointDisablePolicy, 1},
               {ProcessControlFlowGuardPolicy, 7},
               {ProcessFontDisablePolicy, 1},
               {ProcessImageLoadPolicy, 7},
               {ProcessSideChannelIsolationPolicy, 0x1F},
               {ProcessUserShadowStackPolicy, 0x175},
               {ProcessRedirectionTrustPolicy, 1},
               {ProcessSystemCallDisablePolicy, 1},
               {ProcessDynamicCodePolicy, 0x3},  // with a thread opt-out
               {ProcessSignaturePolicy, 0x2}};   // store signing
  for (const Case& c : cases)
    EXPECT_EQ(RefusalOf(c.policy, c.flags), ERROR_NOT_SUPPORTED) << c.policy;
}

TEST(MitigationPolicies, AnInjectedRefusalComesBeforeAnyEffect) {
  fault::Arm(fault::Service::SetProcessMitigationPolicy, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RefusalOf(ProcessStrictHandleCheckPolicy, 3), ERROR_ACCESS_DENIED);
  SetLastError(0);
  // With strict handle checks in force this call would end the test process. A plain
  // ERROR_INVALID_HANDLE shows that the refused policy left nothing behind.
  EXPECT_EQ(SetEvent(reinterpret_cast<Handle>(uintptr_t{0x7770})), 0);  // not in force
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  fault::DisarmAll();
}

TEST(MitigationPoliciesDeathTest, ProhibitedDynamicCodeHoldsForEveryThread) {
  RY_SKIP_UNDER_EMULATOR("it refuses PR_SET_MDWE, which would stop its own code generator");
  // phase becomes 1 only after Apply returns, so the other thread tries its page under the policy.
  // Exit code 1 means the policy was applied but did not bind that thread, and 2 means it was
  // refused.
  EXPECT_EXIT(
      {
        // A thread that exists before the policy, as the trace agent does.
        std::atomic<int> phase{0};
        std::atomic<bool> refused{false};
        std::thread other([&] {
          while (phase.load() == 0) std::this_thread::yield();
          void* page =
              mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          refused = mprotect(page, 4096, PROT_READ | PROT_EXEC) != 0;
        });
        bool applied = Apply(ProcessDynamicCodePolicy, kDynamicCodeProhibit) != 0;
        phase = 1;
        other.join();
        _exit(applied && refused ? 0 : applied ? 1 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MitigationPoliciesDeathTest, DepAndAslrAreInForce) {
  // The DEP record needs its length of 8 spelled out. ASLR is tried only once DEP has succeeded,
  // and a refusal of either gives exit code 1.
  EXPECT_EXIT(_exit(Apply(ProcessDEPPolicy, 3, 8) && Apply(ProcessASLRPolicy, 0xF) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

// A thread that runs with data pages executable: the policy is refused, never reported for the
// calling thread alone.
TEST(MitigationPoliciesDeathTest, DepIsRefusedWhileAnyThreadRunsWithoutIt) {
  EXPECT_EXIT(
      {
        std::atomic<int> phase{0};
        std::thread other([&] {
          // On Linux the personality belongs to the calling thread, so the main thread, which asks
          // for the policy, keeps its own.
          personality(READ_IMPLIES_EXEC);
          // Set after the personality change and held until the answer is in: the thread must be
          // alive, and already changed, while the policy is requested.
          phase = 1;
          while (phase.load() == 1) std::this_thread::yield();
        });
        while (phase.load() == 0) std::this_thread::yield();
        uint32_t error = RefusalOf(ProcessDEPPolicy, 3, 8);
        phase = 2;
        other.join();
        _exit(error == ERROR_NOT_SUPPORTED ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MitigationPoliciesDeathTest, StrictHandleChecksEndTheProcessOnAnInvalidHandle) {
  // The second CloseHandle must not return. Codes 3 and 4 mark a failure before that point, so
  // they can't pass for the expected ending.
  EXPECT_EXIT(
      {
        if (!Apply(ProcessStrictHandleCheckPolicy, 3)) _exit(3);
        // Null is not a use of a handle value: it still fails plainly.
        if (SetEvent(nullptr) != 0 || GetLastError() != ERROR_INVALID_HANDLE) _exit(4);
        Handle event = CreateEventW(nullptr, 1, 0, nullptr);
        CloseHandle(event);
        CloseHandle(event);
      },
      ry::test::EndedByFastFail, ry::test::FastFailPattern(FAST_FAIL_INVALID_ARG));
}

TEST(HeapTermination, BadArgumentsAreRefused) {
  int data = 0;
  // Each row departs from the accepted call (null heap, the termination class, no data) in one
  // respect: the heap, the class, or the data with its length.
  struct Case {
    Handle heap;
    uint32_t info_class;
    void* info;
    size_t length;
  } cases[] = {{GetProcessHeap(), HeapEnableTerminationOnCorruption, nullptr, 0},
               {nullptr, 0, nullptr, 0},
               {nullptr, HeapEnableTerminationOnCorruption, &data, sizeof data}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(HeapSetInformation(c.heap, c.info_class, c.info, c.length), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The call below is well formed. Without the armed fault it would turn termination on for the
  // whole test process.
  fault::Arm(fault::Service::HeapSetInformation, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  fault::DisarmAll();
}

// A stray write over the record in front of a block.
void Damage(void* block) {
  // Exclusive-or changes the byte whatever it held, whereas storing a fixed value might leave it
  // as it was.
  static_cast<unsigned char*>(block)[-1] ^= 0x40;
}

TEST(HeapTerminationDeathTest, ADamagedRecordEndsTheProcessOnceItIsOn) {
  EXPECT_EXIT(
      {
        if (!HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0)) _exit(3);
        void* block = HeapAlloc(GetProcessHeap(), 0, 40);
        Damage(block);
        HeapFree(GetProcessHeap(), 0, block);
      },
      ry::test::EndedByFastFail, ry::test::FastFailPattern(FAST_FAIL_HEAP_METADATA_CORRUPTION));
  // Code 0 is reached only if growing, measuring and freeing the early block all return.
  EXPECT_EXIT(
      {
        // Blocks made before the setting are checked too; sound blocks pass.
        void* early = HeapAlloc(GetProcessHeap(), 0, 24);
        if (!HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0)) _exit(3);
        void* grown = HeapReAlloc(GetProcessHeap(), 0, early, 4000);
        if (HeapSize(GetProcessHeap(), 0, grown) != 4000) _exit(4);
        HeapFree(GetProcessHeap(), 0, grown);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
