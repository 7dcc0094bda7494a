// Events, waits and the handle table: reset semantics, the wait-any rule, handle validity and
// access, and the injected failures of creation and duplication.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/handles.h"
#include "platform/sections.h"

namespace platform {
namespace {

// Exercises events through handles: creation, signalling, waiting, querying, duplication and
// closing, first on one thread and then with threads racing. NewEvent and StateOf carry most
// cases; a state query consumes nothing, so it can check an auto-reset event between waits without
// disturbing it. Waits with time-out 0 act as polls, while the threaded cases mostly use long but
// finite time-outs so that a lost wake-up shows as a failure instead of a hang. Armed faults are
// global to the process, so the test that arms them must disarm them before it ends.
Handle NewEvent(bool manual, bool signalled) {
  Handle h = CreateEventW(nullptr, manual ? 1 : 0, signalled ? 1 : 0, nullptr);
  EXPECT_NE(h, nullptr);
  return h;
}

int32_t StateOf(Handle h) {
  // Starts from 99, a value no event state has, so a query that succeeds without writing cannot
  // pass for 0 or 1.
  EVENT_BASIC_INFORMATION info = {99, 99};
  EXPECT_EQ(NtQueryEvent(h, EventBasicInformation, &info, sizeof info, nullptr), STATUS_SUCCESS);
  return info.EventState;
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  Handle h = NewEvent(true, false);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  ASSERT_NE(SetEvent(h), 0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  // The second wait succeeds too, because a wait does not consume a manual-reset signal.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(StateOf(h), 1);
  ASSERT_NE(ResetEvent(h), 0);
  EXPECT_EQ(StateOf(h), 0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_NE(CloseHandle(h), 0);
}

TEST(Events, AutoResetIsConsumedByTheWaitItReleases) {
  Handle h = NewEvent(false, false);
  ASSERT_NE(SetEvent(h), 0);
  ASSERT_NE(SetEvent(h), 0);  // signals do not add up
  EXPECT_EQ(StateOf(h), 1);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(StateOf(h), 0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_NE(CloseHandle(h), 0);
}

TEST(Events, InitialStateAndType) {
  struct Case {
    bool manual, signalled;
    uint32_t type;
  } cases[] = {{true, true, NotificationEvent},
               {true, false, NotificationEvent},
               {false, true, SynchronizationEvent},
               {false, false, SynchronizationEvent}};
  for (const Case& c : cases) {
    Handle h = NewEvent(c.manual, c.signalled);
    EVENT_BASIC_INFORMATION info = {};
    uint32_t returned = 0;
    EXPECT_EQ(NtQueryEvent(h, EventBasicInformation, &info, sizeof info, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof info);
    EXPECT_EQ(info.EventType, c.type);
    EXPECT_EQ(info.EventState, c.signalled ? 1 : 0);
    CloseHandle(h);
  }
}

TEST(Events, QueryRefusesOtherClassesAndLengths) {
  Handle h = NewEvent(true, false);
  EVENT_BASIC_INFORMATION info;
  EXPECT_EQ(NtQueryEvent(h, 1, &info, sizeof info, nullptr), STATUS_INVALID_INFO_CLASS);
  // The length must match the 8-byte structure, so 4 is refused. With the right length, the null
  // buffer is what fails next.
  EXPECT_EQ(NtQueryEvent(h, EventBasicInformation, &info, 4, nullptr), STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(NtQueryEvent(h, EventBasicInformation, nullptr, 8, nullptr), STATUS_ACCESS_VIOLATION);
  CloseHandle(h);
}

TEST(Events, CreationRefusesNamesAndAttributes) {
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, 0, 0, u"name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int attributes = 0;
  EXPECT_EQ(CreateEventW(&attributes, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Handles, InvalidAndClosedHandlesGiveErrorInvalidHandle) {
  Handle closed = NewEvent(true, true);
  ASSERT_NE(CloseHandle(closed), 0);
  Handle made_up = reinterpret_cast<Handle>(uintptr_t{0x1234});
  // Three ways to be invalid: null, once valid but closed, and never issued. Each call must reject
  // all three with the same error.
  for (Handle h : {Handle{nullptr}, closed, made_up}) {
    SetLastError(0);
    EXPECT_EQ(SetEvent(h), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(ResetEvent(h), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(CloseHandle(h), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EVENT_BASIC_INFORMATION info;
    // This call reports through its returned status, so the last error is not looked at here.
    EXPECT_EQ(NtQueryEvent(h, EventBasicInformation, &info, sizeof info, nullptr),
              STATUS_INVALID_HANDLE);
  }
}

TEST(Handles, AClosedValueNeverNamesALaterObject) {
  Handle first = NewEvent(true, false);
  ASSERT_NE(CloseHandle(first), 0);
  Handle second = NewEvent(true, true);  // likely reuses the slot
  // Even if the slot is reused, the handle value must differ; otherwise a stale copy of the first
  // handle would act on the second event.
  EXPECT_NE(second, first);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(second);
}

TEST(Handles, PseudoHandlesCloseAsANoOp) {
  EXPECT_NE(CloseHandle(GetCurrentProcess()), 0);
}

TEST(Handles, DuplicateNamesTheSameEventAndOutlivesTheOriginal) {
  Handle original = NewEvent(false, false);
  Handle copy = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy,
                            EVENT_ALL_ACCESS, 0, 0),
            0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  // The signal is set through one handle and consumed through the other after the first is closed,
  // so the state belongs to the event and not to the handle. The time-out that follows shows that
  // the copy is still auto-reset.
  ASSERT_NE(SetEvent(original), 0);
  ASSERT_NE(CloseHandle(original), 0);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_TIMEOUT);
  EXPECT_NE(CloseHandle(copy), 0);
}

TEST(Handles, DuplicateGrantsOnlyTheAccessAskedFor) {
  Handle original = NewEvent(true, false);
  Handle wait_only = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &wait_only,
                            SYNCHRONIZE, 0, 0),
            0);
  SetLastError(0);
  EXPECT_EQ(SetEvent(wait_only), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EVENT_BASIC_INFORMATION info;
  EXPECT_EQ(NtQueryEvent(wait_only, EventBasicInformation, &info, sizeof info, nullptr),
            STATUS_ACCESS_DENIED);
  // A time-out, not a failure: SYNCHRONIZE is enough to wait, though not to set or query.
  EXPECT_EQ(WaitForSingleObject(wait_only, 0), WAIT_TIMEOUT);

  Handle same = nullptr;  // DUPLICATE_SAME_ACCESS copies the narrow access
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), wait_only, GetCurrentProcess(), &same,
                            EVENT_ALL_ACCESS, 0, DUPLICATE_SAME_ACCESS),
            0);
  // The EVENT_ALL_ACCESS passed above is ignored under DUPLICATE_SAME_ACCESS, so the copy still
  // cannot set.
  EXPECT_EQ(SetEvent(same), 0);

  Handle generic = nullptr;
  // The access asked for is not capped by that of the source handle: a wait-only handle yields one
  // that can set the event.
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), wait_only, GetCurrentProcess(), &generic,
                            GENERIC_ALL, 0, 0),
            0);
  EXPECT_NE(SetEvent(generic), 0);
  for (Handle h : {original, wait_only, same, generic}) CloseHandle(h);
}

TEST(Handles, DuplicateFailures) {
  Handle event = NewEvent(true, false);
  Handle self = GetCurrentProcess();
  Handle other = reinterpret_cast<Handle>(uintptr_t{0x44});
  struct Case {
    const char* what;
    Handle source_process, source, target_process;
    uint32_t access;
    Bool inherit;
    uint32_t options;
    uint32_t error;
  } cases[] = {
      {"another source process", other, event, self, EVENT_ALL_ACCESS, 0, 0, ERROR_INVALID_HANDLE},
      {"another target process", self, event, other, EVENT_ALL_ACCESS, 0, 0, ERROR_INVALID_HANDLE},
      {"no such handle", self, other, self, EVENT_ALL_ACCESS, 0, 0, ERROR_INVALID_HANDLE},
      {"section rights on an event", self, event, self, SECTION_MAP_WRITE | 0x10, 0, 0,
       ERROR_ACCESS_DENIED},
      {"inheritable", self, event, self, EVENT_ALL_ACCESS, 1, 0, ERROR_NOT_SUPPORTED},
      {"unknown option", self, event, self, EVENT_ALL_ACCESS, 0, 0x8, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value, so the null check below proves that a failed duplication clears
    // the target.
    Handle target = reinterpret_cast<Handle>(uintptr_t{1});
    SetLastError(0);
    EXPECT_EQ(DuplicateHandle(c.source_process, c.source, c.target_process, &target, c.access,
                              c.inherit, c.options),
              0)
        << c.what;
    EXPECT_EQ(target, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // WAIT_TIMEOUT rather than WAIT_FAILED shows that the failed calls left the source handle
  // usable.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // still open
  CloseHandle(event);
}

TEST(Handles, DuplicateCanCloseTheSource) {
  Handle event = NewEvent(true, true);
  Handle copy = nullptr;
  // The access argument is 0 because the same-access option makes it irrelevant. After the call
  // only the copy is valid, so closing the source again must fail.
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, 0,
                            DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE),
            0);
  EXPECT_EQ(CloseHandle(event), 0);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST(Handles, InjectedFailuresOfCreationAndDuplication) {
  // Armed for the second call: the first creation succeeds and supplies the event used below.
  fault::Arm(fault::Service::CreateEvent, 2, ERROR_NOT_ENOUGH_MEMORY);
  Handle first = CreateEventW(nullptr, 0, 0, nullptr);
  EXPECT_NE(first, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

  fault::Arm(fault::Service::DuplicateHandle, 1, ERROR_TOO_MANY_OPEN_FILES);
  Handle copy = reinterpret_cast<Handle>(uintptr_t{1});
  // Asks to close the source as well, so a fault applied too late would show up as a lost handle.
  EXPECT_EQ(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &copy,
                            EVENT_ALL_ACCESS, 0, DUPLICATE_CLOSE_SOURCE),
            0);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_NE(CloseHandle(first), 0);  // the fault came before any effect
  fault::DisarmAll();
}

// Owns the handles of a wait and closes them after each test, even when an assertion ends it
// early. The vector's storage is passed straight to the wait as its array, so its order is the
// index order. Take data() only after the last Add, since growth can move the storage.
class WaitAny : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Handle h : handles_) CloseHandle(h);
  }
  Handle Add(bool manual, bool signalled) {
    handles_.push_back(NewEvent(manual, signalled));
    return handles_.back();
  }
  std::vector<Handle> handles_;
};

TEST_F(WaitAny, ReturnsTheLowestSignalledIndexAndConsumesOnlyThatEvent) {
  Add(false, true);
  Add(false, false);
  Add(false, true);
  // Events 0 and 2 start signalled. The first wait takes 0 and leaves 2, the second takes 2, and
  // the third finds nothing.
  EXPECT_EQ(WaitForMultipleObjects(3, handles_.data(), 0, 0), WAIT_OBJECT_0 + 0);
  EXPECT_EQ(StateOf(handles_[0]), 0);
  EXPECT_EQ(StateOf(handles_[2]), 1);
  EXPECT_EQ(WaitForMultipleObjects(3, handles_.data(), 0, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles_.data(), 0, 0), WAIT_TIMEOUT);
}

TEST_F(WaitAny, AManualResetEventBeforeAnAutoResetOneLeavesBothAlone) {
  Add(true, true);
  Add(false, true);
  // Index 0 satisfies the wait, so the event at index 1 is not consumed, and a manual-reset event
  // keeps its signal anyway.
  EXPECT_EQ(WaitForMultipleObjects(2, handles_.data(), 0, 0), WAIT_OBJECT_0);
  EXPECT_EQ(StateOf(handles_[0]), 1);
  EXPECT_EQ(StateOf(handles_[1]), 1);
}

TEST_F(WaitAny, CountLimits) {
  // One more than the 64 handles a wait accepts. Index 63 is signalled because it is the last one
  // a full wait can return.
  for (int i = 0; i < 65; ++i) Add(false, false);
  SetEvent(handles_[63]);
  for (uint32_t count : {0u, 65u}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(count, handles_.data(), 0, 0), WAIT_FAILED) << count;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << count;
  }
  EXPECT_EQ(StateOf(handles_[63]), 1);  // the refused waits consumed nothing
  // Cannot block despite INFINITE, because event 63 is still signalled.
  EXPECT_EQ(WaitForMultipleObjects(64, handles_.data(), 0, INFINITE), WAIT_OBJECT_0 + 63);
}

TEST_F(WaitAny, OneBadHandleFailsTheWholeWait) {
  Add(false, true);
  Handle section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
  ASSERT_NE(section, nullptr);
  // Joining the vector also hands the section to TearDown, which closes it.
  handles_.push_back(section);  // sections are not waitable
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, handles_.data(), 0, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Event 0 was ready and comes first, yet it keeps its signal: the handles are checked before
  // anything is consumed.
  EXPECT_EQ(StateOf(handles_[0]), 1);
  // The third argument asks to wait for all. That is refused as unsupported even though the array
  // still holds the bad handle.
  EXPECT_EQ(WaitForMultipleObjects(2, handles_.data(), 1, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Waits, ATimeOutWaitsAtLeastItsTime) {
  Handle h = NewEvent(false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
  // Only the lower bound is checked, since a loaded machine may return late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  CloseHandle(h);
}

TEST(Waits, AnInfiniteWaitEndsWhenAnotherThreadSignals) {
  Handle h = NewEvent(false, false);
  int payload = 0;
  std::thread signaller([&] {
    // Makes it likely that the main thread is already asleep. If it is not, the auto-reset signal
    // stays set until the wait comes, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    payload = 42;  // published by SetEvent, seen by the released waiter
    SetEvent(h);
  });
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  // Read before the join on purpose: the plain int is ordered only by the set and the wait it
  // releases, which is what this checks.
  EXPECT_EQ(payload, 42);
  signaller.join();
  CloseHandle(h);
}

TEST(Waits, OneSignalOfAnAutoResetEventReleasesExactlyOneWaiter) {
  Handle h = NewEvent(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) released.fetch_add(1);
    });
  // Each round sets once, waits for one release, then leaves 10 ms for a wrongly released second
  // waiter to show. The next set must not come before the previous one is consumed, or the two
  // would merge and a waiter would be left asleep. Three rounds free all three waiters, so the
  // joins return.
  for (int round = 1; round <= 3; ++round) {
    SetEvent(h);
    while (released.load() < round) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(released.load(), round);
  }
  for (auto& t : waiters) t.join();
  CloseHandle(h);
}

TEST(Waits, AWaitKeepsItsEventWhenTheHandleIsClosedMeanwhile) {
  Handle h = NewEvent(true, false);
  Handle copy = nullptr;
  // The copy is the only way left to signal the event once h is closed.
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, 0,
                            DUPLICATE_SAME_ACCESS),
            0);
  std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0); });
  // If the close came before the wait, the waiter would get an invalid handle instead of testing a
  // wait in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the wait begin
  CloseHandle(h);
  SetEvent(copy);
  waiter.join();
  CloseHandle(copy);
}

// The signalled state lives beside the kernel's doorbell; these cases drive the points where the
// two can disagree: a set of a signalled event, a doorbell left rung by a consumed or reset
// event, and sets racing the waits that consume them.
TEST(Waits, ASetOfASignalledEventStillReleasesTheNextSleeper) {
  for (bool manual : {false, true}) {
    Handle h = NewEvent(manual, false);
    ASSERT_NE(SetEvent(h), 0);
    ASSERT_NE(SetEvent(h), 0);  // signalled already: changes nothing
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << manual;
    // The wait above has already consumed an auto-reset signal; a manual-reset one has to be
    // cleared by hand.
    if (manual) {
      ASSERT_NE(ResetEvent(h), 0);
    }
    EXPECT_EQ(StateOf(h), 0) << manual;
    // The doorbell of the consumed or reset signal must not wake this sleeper early...
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT) << manual;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // ...and the next set must wake it.
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      SetEvent(h);
    });
    // Ten seconds is far beyond the 20 ms delay, so only a missed wake-up times out.
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << manual;
    signaller.join();
    EXPECT_EQ(StateOf(h), manual ? 1 : 0);
    CloseHandle(h);
  }
}

TEST(Waits, AResetRacingASetLeavesNoSignalUnseen) {
  // Each round: a reset and a set run at once; whatever order they took, a signalled event is
  // found by a wait and an unsignalled one is not.
  Handle h = NewEvent(true, false);
  for (int round = 0; round < 2000; ++round) {
    std::atomic<bool> go{false};
    std::thread setter([&] {
      // Spins so that the set starts close to the reset below. Without it, thread start-up would
      // nearly always put the reset first.
      while (!go.load()) {
      }
      SetEvent(h);
    });
    go.store(true);
    ResetEvent(h);
    setter.join();
    // Read after the join, when both calls have finished and the state can no longer change. State
    // 1 must satisfy the wait, and state 0 must time out at once.
    const int32_t state = StateOf(h);
    ASSERT_EQ(WaitForSingleObject(h, state == 1 ? 10000 : 0),
              state == 1 ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
        << round;
    ResetEvent(h);
  }
  CloseHandle(h);
}

TEST(Waits, SetsRacingConsumingWaitsLoseNoWakeUp) {
  // Producers count a unit of work and then set the event; the consumer waits only when it has
  // seen every unit counted so far. A lost wake-up leaves it waiting with work counted: the wait
  // then times out. Several consumers of one auto-reset event share the work the same way.
  struct Case {
    bool manual;
    int consumers;
  } cases[] = {{false, 1}, {false, 3}, {true, 1}};
  for (const Case& c : cases) {
    Handle h = NewEvent(c.manual, false);
    constexpr int kProducers = 4;
    constexpr int kUnits = 20000;
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<int> timeouts{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.consumers; ++i)
      threads.emplace_back([&] {
        for (;;) {
          // Read before produced, so a stale value can only lead to a failed exchange and a retry,
          // not to a unit counted twice.
          int seen = consumed.load();
          if (seen == kProducers * kUnits) {
            SetEvent(h);  // releases the next consumer that sleeps, so it can see the end
            return;
          }
          // Must come before produced is read. If it came after, a set arriving between the two
          // would be erased and the consumer would sleep with work waiting. In this order, a unit
          // added after the read is followed by a set that is still there for the wait.
          if (c.manual) ResetEvent(h);
          if (produced.load() > seen) {
            // With several consumers that saw the same count, one exchange succeeds and the others
            // loop, so consumed rises by one per unit and ends at 80000.
            consumed.compare_exchange_strong(seen, seen + 1);
            continue;
          }
          // Sets merge while the event is signalled, so one wake-up may stand for many units. That
          // is enough because a consumer goes round again and sleeps only when it sees no work
          // left.
          if (WaitForSingleObject(h, 5000) == WAIT_TIMEOUT) {
            timeouts.fetch_add(1);
            return;
          }
        }
      });
    for (int i = 0; i < kProducers; ++i)
      threads.emplace_back([&] {
        for (int u = 0; u < kUnits; ++u) {
          // Counts before signalling, so a consumer released by this set finds the unit.
          produced.fetch_add(1);
          SetEvent(h);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(timeouts.load(), 0) << c.manual << " " << c.consumers;
    EXPECT_EQ(consumed.load(), kProducers * kUnits);
    CloseHandle(h);
  }
}

TEST(Waits, AWaitOnSeveralEventsSetFromOtherThreadsTakesTheLowestSignalled) {
  // Three auto-reset events set by their own threads while one thread waits on all of them:
  // every set is consumed by exactly one wait, and a wait that returns index i found no lower
  // event signalled: once all sets are done, draining with time-out 0 gives ascending indexes.
  std::vector<Handle> handles = {NewEvent(false, false), NewEvent(false, false),
                                 NewEvent(false, false)};
  std::atomic<int> sets_done{0};
  std::vector<std::thread> setters;
  for (int i = 0; i < 3; ++i)
    setters.emplace_back([&, i] {
      for (int n = 0; n < 2000; ++n) SetEvent(handles[i]);
      sets_done.fetch_add(1);
    });
  while (sets_done.load() < 3) {
    // The 1 ms time-out lets the loop return to sets_done when nothing is signalled. WAIT_OBJECT_0
    // is 0, so a result below 3 is the index itself.
    const uint32_t r = WaitForMultipleObjects(3, handles.data(), 0, 1);
    ASSERT_TRUE(r < 3 || r == WAIT_TIMEOUT) << r;
  }
  for (auto& t : setters) t.join();
  uint32_t last = 0;
  // With the setters joined no new signal can arrive, and each wait consumes the lowest one left.
  // If 0 and 2 remain, the results are 0, 2 and a time-out; if none remain, the loop ends at once.
  for (uint32_t r; (r = WaitForMultipleObjects(3, handles.data(), 0, 0)) != WAIT_TIMEOUT;) {
    ASSERT_LT(r, 3u);
    EXPECT_GE(r, last);
    last = r;
  }
  for (Handle h : handles) EXPECT_EQ(StateOf(h), 0);
  for (Handle h : handles) CloseHandle(h);
}

}  // namespace
}  // namespace platform
