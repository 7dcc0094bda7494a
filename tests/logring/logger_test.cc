// Logger objects: the ring a new logger gets, the protections of its views, and every failure of
// its creation.

#include <cstdlib>
#include <vector>

#include "logring/logger.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "platform/ntstatus.h"
#include "platform/process.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

using platform::fault::Service;
using trace::Component;

// Checks what CreateLogger builds and what it leaves behind when a step fails. Working loggers
// come from TestLogger, which releases them at scope end, and are inspected through the views held
// in their prefix. Failures are provoked by arming one platform service to fail on its nth call,
// running the creation, then disarming. The expected trace messages come from the fixture's
// capture, which accumulates, so a test that creates repeatedly clears it before each attempt.
// Accesses that must fault run inside death-test statements, in a child process.
class LoggerTest : public LogringTest {};

TEST_F(LoggerTest, ANewLoggerHasAnEmptyRingBoundToThisProcess) {
  struct Case {
    uint32_t size;
    uint32_t capacity;
  };
  // In these cases the capacity plus 16 is a whole multiple of 4096. A size of 4080 gives 4096
  // exactly and stays 4080, while 4081 needs 4097 bytes, rounds up to 8192 and yields 8176. Size 0
  // gets the one-page ring of 4080.
  for (Case c : {Case{0, 4080}, Case{4096, 8176}, Case{4080, 4080}, Case{4081, 8176}}) {
    TestLogger logger(c.size);
    LoggerPrefix* p = logger.prefix();
    ASSERT_NE(p, nullptr);
    const auto* header = static_cast<const RingHeader*>(p->writer_data);
    EXPECT_EQ(header->capacity, c.capacity) << c.size;
    EXPECT_EQ(p->writer_control->capacity, c.capacity) << c.size;
    EXPECT_EQ(header->write_offset, 0u);
    EXPECT_EQ(p->reader_control->read_offset, 0u);
    EXPECT_EQ(p->reader_control->reader_busy, 0u);
    EXPECT_EQ(header->writer_process_id, static_cast<uint64_t>(platform::GetCurrentProcessId()));
    EXPECT_EQ(p->reader_control->reader_process_id, static_cast<uint64_t>(platform::GetCurrentProcessId()));
    // Two views of each section: what one side stores, the other sees.
    EXPECT_NE(static_cast<const void*>(p->reader_data), p->writer_data);
    EXPECT_EQ(static_cast<const RingHeader*>(p->reader_data)->capacity, c.capacity);
    EXPECT_NE(p->writer_event, nullptr);
    EXPECT_NE(p->reader_event, nullptr);
    // Creation alone does not link the logger or mark it in use; nothing here calls Attach.
    EXPECT_EQ(p->next, nullptr);
    EXPECT_EQ(p->in_use, 0u);
  }
  // Each logger has been destroyed by now, so this covers release as well as creation: neither may
  // trace anything on the success path.
  EXPECT_TRUE(Messages().empty());
}

// The write offset lives in the data section and the read offset in the control section. Each
// store goes through the owner's writable view and is read back through the other side's view,
// which works only if both map the same memory.
TEST_F(LoggerTest, EachSideWritesOnlyItsOwnSection) {
  TestLogger logger;
  LoggerPrefix* p = logger.prefix();
  static_cast<RingHeader*>(p->writer_data)->write_offset = 32;
  EXPECT_EQ(static_cast<const RingHeader*>(p->reader_data)->write_offset, 32u);
  p->reader_control->read_offset = 32;
  EXPECT_EQ(p->writer_control->read_offset, 32u);
}

// The threadsafe style runs the child by starting the test binary again instead of continuing from
// a copy of this process, so the fixture's runtime and trace capture are set up afresh there. The
// flag must be set before the first death assertion of the test.
class LoggerDeathTest : public LoggerTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoggerTest::SetUp();
  }
};

// The const_casts only get the stores past the compiler, leaving the page protection to stop them.
// The loggers are built inside the statements, so they exist in the child alone. The empty pattern
// accepts whatever the child prints; what counts is that it dies.
TEST_F(LoggerDeathTest, AReadOnlyViewFaultsOnAWrite) {
  EXPECT_DEATH(
      {
        TestLogger logger;
        const_cast<RingControl*>(logger.prefix()->writer_control)->read_offset = 16;
      },
      "");
  EXPECT_DEATH(
      {
        TestLogger logger;
        static_cast<RingHeader*>(const_cast<void*>(logger.prefix()->reader_data))->write_offset =
            16;
      },
      "");
}

// Uses CreateLogger directly because TestLogger would release the body a second time. The view's
// address is copied out first, since the prefix goes away with the object. A failed creation
// returns from the statement, which a death test reports as a failure, so it cannot pass for the
// expected fault. The volatile read keeps the load from being optimised away.
TEST_F(LoggerDeathTest, ReleasingTheLoggerUnmapsItsViews) {
  EXPECT_DEATH(
      {
        void* body = nullptr;
        if (IsFailure(CreateLogger(&body, 0))) return;
        const void* view = CheckedLoggerPrefix(body)->reader_data;
        ReleaseObject(body);
        std::printf("%u\n", static_cast<const volatile RingHeader*>(view)->capacity);
      },
      "");
}

// With strict handle checks in force a handle closed twice ends the process: every failing step
// of the creation closes each handle it made exactly once. Ends the process with 0 when so.
[[noreturn]] void FailEveryStepWithStrictHandleChecks() {
  const uint32_t strict = platform::kStrictHandleRaiseOnInvalid;
  // The policy applies to the whole process, so this function must run in a child. Exit code 3
  // means the policy could not be set, 4 that an armed step did not fail the creation.
  if (!platform::SetProcessMitigationPolicy(platform::ProcessStrictHandleCheckPolicy, &strict,
                                            sizeof strict))
    std::_Exit(3);
  const struct {
    Service service;
    uint32_t nth;
  } steps[] = {{Service::CreateEvent, 1},       {Service::CreateFileMapping, 1},
               {Service::CreateFileMapping, 2}, {Service::MapViewOfSection, 1},
               {Service::MapViewOfSection, 2},  {Service::MapViewOfSection, 3},
               {Service::MapViewOfSection, 4},  {Service::MapViewOfSection, 5},
               {Service::MapViewOfSection, 6},  {Service::DuplicateHandle, 1},
               {Service::DuplicateHandle, 2}};
  for (const auto& step : steps) {
    platform::fault::Arm(step.service, step.nth, platform::ERROR_NOT_ENOUGH_MEMORY);
    void* out = nullptr;
    if (!IsFailure(CreateLogger(&out, 0))) std::_Exit(4);
    platform::fault::DisarmAll();
  }
  std::_Exit(0);
}

// An exception raised by a bad close ends the child with a code other than 0, as do the explicit
// codes 3 and 4, so all of them fail this expectation.
TEST_F(LoggerDeathTest, AFailedCreationClosesEachHandleOnce) {
  EXPECT_EXIT(FailEveryStepWithStrictHandleChecks(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, ASizeThatWrapsIsRefusedWithNothingLeft) {
  const int64_t live = g_logger_type->live_instances;
  // Adding the 16 bytes seen in the capacities above wraps 32 bits: 0xFFFFFFF0 becomes 0 and
  // 0xFFFFFFFF becomes 15. Unchecked, either would ask for a tiny section for a huge ring.
  for (uint32_t size : {0xFFFFFFF0u, 0xFFFFFFFFu}) {
    // A non-null start value shows that the failing call itself stores null.
    void* out = reinterpret_cast<void*>(1);
    ClearMessages();
    EXPECT_EQ(CreateLogger(&out, size), StatusOverflow);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Messages(),
              (std::vector<Message>{StatusMessage(Component::SharedMemory, 10, StatusOverflow),
                                    StatusMessage(Component::Logger, 12, StatusOverflow)}));
  }
  EXPECT_EQ(g_logger_type->live_instances, live);
}

TEST_F(LoggerTest, EveryFailingStepFailsTheCreationWithItsStatus) {
  constexpr uint32_t kNoMemory = platform::ERROR_NOT_ENOUGH_MEMORY;
  constexpr auto kNtNoMemory = static_cast<uint32_t>(platform::STATUS_NO_MEMORY);
  // Events, file mappings and duplicated handles report a Win32 last error, whereas mapping a view
  // returns an NTSTATUS, so the same shortage reaches the caller as a status converted by a
  // different route.
  const Status win32 = StatusFromWin32Error(kNoMemory);
  const Status nt = StatusFromNtStatus(kNtNoMemory);
  struct Case {
    const char* name;
    Service service;
    uint32_t nth;
    uint32_t error;
    Status expected;
    std::vector<Message> traces;
  };
  // Section and view failures trace the raw 32-bit error, not the converted Status, so a failure
  // with error 0 is expected to show 0 here while the call returns StatusUnexpectedResult.
  auto sm = [](uint16_t n, uint32_t v) {
    return Message{Component::SharedMemory, n, {U32Bytes(v)}};
  };
  // The nth values encode the order of creation. Map calls 1 and 2 are the first data and control
  // views, 3 and 4 the reader's control and data views, 5 and 6 the writer's data and control
  // views; duplicate 1 is the reader's event, 2 the writer's. The closing Logger message names the
  // stage: 12 for the shared memory itself, 13 for the reader's side, 14 for the writer's, 11 for
  // the object. Reordering steps in CreateLogger means renumbering these rows.
  const Case cases[] = {
      {"event",
       Service::CreateEvent,
       1,
       kNoMemory,
       win32,
       {StatusMessage(Component::SharedMemory, 11, win32),
        StatusMessage(Component::Logger, 12, win32)}},
      {"event failing with last error 0",
       Service::CreateEvent,
       1,
       0,
       StatusUnexpectedResult,
       {StatusMessage(Component::SharedMemory, 11, StatusUnexpectedResult),
        StatusMessage(Component::Logger, 12, StatusUnexpectedResult)}},
      {"data section",
       Service::CreateFileMapping,
       1,
       kNoMemory,
       win32,
       {sm(12, kNoMemory), StatusMessage(Component::Logger, 12, win32)}},
      {"data section failing with last error 0",
       Service::CreateFileMapping,
       1,
       0,
       StatusUnexpectedResult,
       {sm(12, 0), StatusMessage(Component::Logger, 12, StatusUnexpectedResult)}},
      {"control section",
       Service::CreateFileMapping,
       2,
       kNoMemory,
       win32,
       {sm(15, kNoMemory), StatusMessage(Component::Logger, 12, win32)}},
      {"data view",
       Service::MapViewOfSection,
       1,
       kNtNoMemory,
       nt,
       {sm(13, kNtNoMemory), StatusMessage(Component::Logger, 12, nt)}},
      {"control view",
       Service::MapViewOfSection,
       2,
       kNtNoMemory,
       nt,
       {sm(16, kNtNoMemory), StatusMessage(Component::Logger, 12, nt)}},
      // A map that reports success but gives no view is a failure all the same.
      {"data view missing after a success",
       Service::MapViewOfSection,
       1,
       0,
       StatusUnexpectedResult,
       {sm(13, 0), StatusMessage(Component::Logger, 12, StatusUnexpectedResult)}},
      {"reader data view missing after a success",
       Service::MapViewOfSection,
       4,
       0,
       StatusUnexpectedResult,
       {sm(23, 0), StatusMessage(Component::Logger, 13, StatusUnexpectedResult)}},
      {"writer control view missing after a success",
       Service::MapViewOfSection,
       6,
       0,
       StatusUnexpectedResult,
       {sm(19, 0), StatusMessage(Component::Logger, 14, StatusUnexpectedResult)}},
      {"reader control view",
       Service::MapViewOfSection,
       3,
       kNtNoMemory,
       nt,
       {sm(21, kNtNoMemory), StatusMessage(Component::Logger, 13, nt)}},
      {"reader data view",
       Service::MapViewOfSection,
       4,
       kNtNoMemory,
       nt,
       {sm(23, kNtNoMemory), StatusMessage(Component::Logger, 13, nt)}},
      {"writer data view",
       Service::MapViewOfSection,
       5,
       kNtNoMemory,
       nt,
       {sm(17, kNtNoMemory), StatusMessage(Component::Logger, 14, nt)}},
      {"writer control view",
       Service::MapViewOfSection,
       6,
       kNtNoMemory,
       nt,
       {sm(19, kNtNoMemory), StatusMessage(Component::Logger, 14, nt)}},
      {"reader event",
       Service::DuplicateHandle,
       1,
       kNoMemory,
       win32,
       {StatusMessage(Component::SharedMemory, 24, win32),
        StatusMessage(Component::Logger, 13, win32)}},
      {"writer event",
       Service::DuplicateHandle,
       2,
       kNoMemory,
       win32,
       {StatusMessage(Component::SharedMemory, 20, win32),
        StatusMessage(Component::Logger, 14, win32)}},
      {"writer event failing with last error 0",
       Service::DuplicateHandle,
       2,
       0,
       StatusUnexpectedResult,
       {StatusMessage(Component::SharedMemory, 20, StatusUnexpectedResult),
        StatusMessage(Component::Logger, 14, StatusUnexpectedResult)}},
      {"object",
       Service::HeapAlloc,
       1,
       kNoMemory,
       StatusOutOfMemory,
       {StatusMessage(Component::Logger, 11, StatusOutOfMemory)}},
  };
  // Taken once before the loop, so an instance leaked by one case also shows in the cases after
  // it.
  const int64_t live = g_logger_type->live_instances;
  for (const Case& c : cases) {
    ClearMessages();
    platform::fault::Arm(c.service, c.nth, c.error);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateLogger(&out, 0), c.expected) << c.name;
    // Disarmed before the checks, so a fault that was never reached cannot hit a later case or the
    // final logger.
    platform::fault::DisarmAll();
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(Messages(), c.traces) << c.name;
    EXPECT_EQ(g_logger_type->live_instances, live) << c.name;
  }
  // And with every step passing, the next one works.
  TestLogger logger;
  EXPECT_NE(logger.body(), nullptr);
}

}  // namespace
}  // namespace ry::test
