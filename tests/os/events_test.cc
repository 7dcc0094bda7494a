// Events and waits for plugins: the reset kinds, the low 8 bits of the initial state, the flag
// and count checks, the lowest signalled index, the time-out rule and failures that leave no
// error.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "os/events.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"

namespace ry {
namespace {

using platform::Handle;

// Returns a new event that the caller must close. The handle starts at a junk non-null value, so
// the checks show that the create call succeeded and did not leave or write null.
Handle NewEvent(uint32_t auto_reset, uint32_t initial) {
  Handle h = reinterpret_cast<Handle>(uintptr_t{1});
  EXPECT_EQ(CreateSyncEvent(nullptr, &h, auto_reset, initial), StatusSuccess);
  EXPECT_NE(h, nullptr);
  return h;
}

// Owns the events made through Add and closes them after the test, so a test must not close one of
// those handles itself.
class SyncEvents : public testing::Test {
 protected:
  void TearDown() override {
    // Disarming comes first, so that a fault still armed by the test, such as the persistent one,
    // reaches neither the clean-up nor the next test.
    platform::fault::DisarmAll();
    for (Handle h : handles_) CloseSyncEvent(h);
  }
  // Handles are kept in the order of the calls, so handles_.data() serves as the array for a wait
  // on several events and the n-th call has index n - 1.
  Handle Add(uint32_t auto_reset, uint32_t initial) {
    handles_.push_back(NewEvent(auto_reset, initial));
    return handles_.back();
  }
  std::vector<Handle> handles_;
};

TEST_F(SyncEvents, OnlyTheLowEightBitsOfTheInitialStateCount) {
  struct Case {
    uint32_t initial;
    uint32_t signalled;
  } cases[] = {{0, 0}, {1, 1}, {0x100, 0}, {0x1FF, 1}, {0x80000000, 0}, {0xFF, 1}};
  // 0x100 is non-zero but its low byte is 0, so the event starts unsignalled; 0x1FF has the low
  // byte 0xFF and starts signalled.
  for (const Case& c : cases) {
    Handle h = Add(0, c.initial);
    EXPECT_EQ(IsSyncEventSet(h), c.signalled) << std::hex << c.initial;
  }
}

TEST_F(SyncEvents, AManualResetEventStaysSignalled) {
  Handle h = Add(0, 0x100);
  EXPECT_EQ(IsSyncEventSet(h), 0u);
  EXPECT_NE(SetSyncEvent(h), 0);
  EXPECT_EQ(IsSyncEventSet(h), 1u);
  // The two waits cover both accepted flag values, and the second can succeed only because the
  // first left the event signalled.
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusSuccess);
  EXPECT_EQ(WaitForSyncEvent(h, 1, 0), StatusSuccess);
  EXPECT_EQ(IsSyncEventSet(h), 1u);
  EXPECT_NE(ResetSyncEvent(h), 0);
  EXPECT_EQ(IsSyncEventSet(h), 0u);
  // A time-out of 0 polls: with the event reset, the wait reports a time-out instead of blocking.
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusTimeout);
}

TEST_F(SyncEvents, AnAutoResetEventIsConsumedByOneWait) {
  Handle h = Add(1, 1);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusSuccess);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusTimeout);
  EXPECT_EQ(IsSyncEventSet(h), 0u);
}

TEST_F(SyncEvents, FlagsOtherThanZeroAndOneAreRefusedWithoutAWait) {
  Handle h = Add(1, 1);
  // Starts non-zero, so the 0 expected after the refused call has to be written by that call.
  uint32_t index = 7;
  // 3 has its lowest bit set and 0x80000000 has a low byte of 0, so neither a test of one bit nor
  // a cut to 8 bits, as for the initial state, would refuse all three.
  for (uint32_t flag : {2u, 3u, 0x80000000u}) {
    EXPECT_EQ(WaitForSyncEvent(h, flag, 0), StatusInvalidArgument) << flag;
    EXPECT_EQ(WaitForAnySyncEvent(&h, 1, flag, &index, 0), StatusInvalidArgument) << flag;
    EXPECT_EQ(index, 0u);
  }
  EXPECT_EQ(IsSyncEventSet(h), 1u);  // not consumed
}

TEST_F(SyncEvents, CountsOutsideOneToSixtyFourAreRefused) {
  // Makes 65 real handles, so that the count of 65 stays within the array and is refused for its
  // value alone.
  for (int i = 0; i < 65; ++i) Add(1, 0);
  SetSyncEvent(handles_[63]);
  for (uint32_t count : {0u, 65u}) {
    uint32_t index = 9;
    EXPECT_EQ(WaitForAnySyncEvent(handles_.data(), count, 0, &index, 0), StatusInvalidArgument);
    EXPECT_EQ(index, 0u);
  }
  uint32_t index = 9;
  // Only the last of the 64 events is signalled. If the wait missed index 63, this call would hang
  // rather than fail.
  EXPECT_EQ(WaitForAnySyncEvent(handles_.data(), 64, 0, &index, kWaitForever), StatusSuccess);
  EXPECT_EQ(index, 63u);
}

TEST_F(SyncEvents, TheLowestSignalledIndexWinsAndOnlyItIsConsumed) {
  Add(1, 1);
  Add(1, 0);
  Add(1, 1);
  uint32_t index = 9;
  EXPECT_EQ(WaitForAnySyncEvent(handles_.data(), 3, 1, &index, 0), StatusSuccess);
  EXPECT_EQ(index, 0u);
  // Asking for the state must not consume an auto-reset event, since the next wait still has to
  // find this one signalled.
  EXPECT_EQ(IsSyncEventSet(handles_[2]), 1u);
  // Index 0 was consumed by the first wait and index 1 was never set, so this wait gets 2.
  EXPECT_EQ(WaitForAnySyncEvent(handles_.data(), 3, 0, &index, 0), StatusSuccess);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(WaitForAnySyncEvent(handles_.data(), 3, 0, &index, 0), StatusTimeout);
  // The index falls from 2 back to 0 on a time-out, so 0 names the first event only when the
  // status is success.
  EXPECT_EQ(index, 0u);
}

TEST_F(SyncEvents, TheWaitForeverValueWaitsUntilSignalled) {
  Handle h = Add(1, 0);
  std::thread signaller([h] {
    // The pause makes it likely that the main thread is already blocked. The result does not
    // depend on it: an auto-reset event set early keeps its signal for the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetSyncEvent(h);
  });
  EXPECT_EQ(WaitForSyncEvent(h, 0, kWaitForever), StatusSuccess);
  // The join must come before the test ends, because destroying a joinable std::thread terminates
  // the process and TearDown closes the handle the thread uses.
  signaller.join();
}

// A time-out that 32 bits cannot hold asks for a wait at least as long as the longest they can:
// every value from 0xFFFFFFFF up waits without a time-out; smaller values are milliseconds.
TEST_F(SyncEvents, TimeOutsBeyondThirtyTwoBitsWaitWithoutATimeOut) {
  for (uint64_t forever : {uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{0x100000005},
                           uint64_t{0xFFFFFFFF00000000}, kWaitForever, ~uint64_t{0}})
    EXPECT_EQ(PlatformTimeout(forever), platform::INFINITE) << std::hex << forever;
  // 0xFFFFFFFE is the largest value that still counts as milliseconds, one below the first that
  // waits without a time-out.
  for (uint64_t milliseconds : {uint64_t{0}, uint64_t{5}, uint64_t{0xFFFFFFFE}})
    EXPECT_EQ(PlatformTimeout(milliseconds), milliseconds);

  // 0x100000000 and 0x100000005 wait for the signal instead of returning after 0 or 5 ms.
  for (uint64_t timeout : {uint64_t{0x100000000}, uint64_t{0x100000005}}) {
    SCOPED_TRACE(timeout);
    // Each of the two waits consumes a signal, so each has an auto-reset event of its own.
    Handle one = Add(1, 0);
    Handle any = Add(1, 0);
    std::thread signaller([one, any] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      SetSyncEvent(one);
      SetSyncEvent(any);
    });
    EXPECT_EQ(WaitForSyncEvent(one, 0, timeout), StatusSuccess);
    uint32_t index = 9;
    EXPECT_EQ(WaitForAnySyncEvent(&any, 1, 0, &index, timeout), StatusSuccess);
    EXPECT_EQ(index, 0u);
    signaller.join();
  }
}

TEST_F(SyncEvents, AClosedHandle) {
  // Made with NewEvent rather than Add, since the test closes the handle itself and TearDown must
  // not close it again.
  Handle h = NewEvent(0, 1);
  EXPECT_NE(CloseSyncEvent(h), 0);
  // For a closed handle the query gives 0, the same as for an unsignalled event; only the waits
  // below name the error.
  EXPECT_EQ(IsSyncEventSet(h), 0u);
  EXPECT_EQ(SetSyncEvent(h), 0);
  EXPECT_EQ(ResetSyncEvent(h), 0);
  EXPECT_EQ(CloseSyncEvent(h), 0);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusFromWin32Error(platform::ERROR_INVALID_HANDLE));
  uint32_t index = 9;
  EXPECT_EQ(WaitForAnySyncEvent(&h, 1, 0, &index, 0),
            StatusFromWin32Error(platform::ERROR_INVALID_HANDLE));
  EXPECT_EQ(index, 0u);
}

TEST_F(SyncEvents, AFailedCreateGivesNullAndTheError) {
  platform::fault::Arm(platform::fault::Service::CreateEvent, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  // The failing call must overwrite this non-null value with null, so a caller cannot mistake an
  // old value for an event.
  Handle h = reinterpret_cast<Handle>(uintptr_t{1});
  EXPECT_EQ(CreateSyncEvent(nullptr, &h, 0, 0),
            StatusFromWin32Error(platform::ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(h, nullptr);
}

// A failed call that leaves no error is still a failure, never the non-failure value that a
// last error of 0 would make.
TEST_F(SyncEvents, AFailureWithoutAnErrorIsUnexpected) {
  platform::fault::Arm(platform::fault::Service::CreateEvent, 1, 0);
  Handle h = reinterpret_cast<Handle>(uintptr_t{1});
  EXPECT_EQ(CreateSyncEvent(nullptr, &h, 0, 0), StatusUnexpectedResult);
  EXPECT_EQ(h, nullptr);
}

TEST_F(SyncEvents, AFailedWaitWithoutAnErrorIsUnexpected) {
  // The event is signalled, so without the armed fault both waits could succeed.
  Handle h = Add(1, 1);
  // Persistent, so that one arming covers both the single wait and the wait on several events.
  platform::fault::Arm(platform::fault::Service::WaitForObjects, 1, 0, /*persistent=*/true);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusUnexpectedResult);
  uint32_t index = 9;
  EXPECT_EQ(WaitForAnySyncEvent(&h, 1, 0, &index, 0), StatusUnexpectedResult);
  EXPECT_EQ(index, 0u);
  // Arming again replaces the persistent fault, and the same wait now reports the error it was
  // given.
  platform::fault::Arm(platform::fault::Service::WaitForObjects, 1, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusFromWin32Error(platform::ERROR_ACCESS_DENIED));
}

TEST_F(SyncEvents, AStaleErrorIsNotTakenForTheWaitsOwn) {
  Handle h = Add(1, 1);
  platform::SetLastError(platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusSuccess);
  // Set again because the first wait may have changed the last error. The event is consumed by
  // now, so the wait must report its time-out and not the old error.
  platform::SetLastError(platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSyncEvent(h, 0, 0), StatusTimeout);
}

TEST_F(SyncEvents, NullOutputsAreRefused) {
  EXPECT_EQ(CreateSyncEvent(nullptr, nullptr, 0, 0), StatusInvalidArgument);
  Handle h = Add(1, 1);
  EXPECT_EQ(WaitForAnySyncEvent(&h, 1, 0, nullptr, 0), StatusInvalidArgument);
  uint32_t index = 9;
  EXPECT_EQ(WaitForAnySyncEvent(nullptr, 1, 0, &index, 0), StatusInvalidArgument);
  // The refused wait was given this signalled event and must not have consumed it.
  EXPECT_EQ(IsSyncEventSet(h), 1u);
}

}  // namespace
}  // namespace ry
