// Events: the signalled state is an atomic word in user space; an eventfd is only the doorbell
// that lets a waiter sleep in the kernel (and wait on several events at once with ppoll).
//
// `signalled` is the truth: SetEvent exchanges it to 1 and rings the doorbell (adds 1 to the
// eventfd) only when it was 0, so setting a signalled event makes no system call. A wait claims
// an auto-reset event by a compare-and-swap from 1 to 0, so one SetEvent releases exactly one
// wait; a manual-reset event is only looked at. The doorbell invariant: while `signalled` is 1
// and no SetEvent or drain is between its two steps, the eventfd's counter is not 0. The
// counter may stay non-zero after the state went back to 0 (a stale ring); whoever finds it so
// drains the counter and then looks at the state again, ringing once more when it is 1, so a
// drain that swallowed a newer SetEvent's ring never leaves a sleeper behind.
//
// A wait first tries to claim its events in index order, without a system call, and only then
// sleeps in ppoll on their doorbells; after a wake-up it tries again from index 0, so the result
// is the lowest index among the events it found signalled. The exchange of SetEvent has release
// order and every claim acquire order: what the signalling thread wrote before SetEvent is
// visible to the thread the wait released (also to the tools that check it).

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/handle_table.h"

namespace platform {
namespace posix {
namespace {

struct Event : KernelObject {
  int fd = -1;  // the doorbell
  bool manual_reset = false;
  std::atomic<uint32_t> signalled{0};
};

void DestroyEvent(KernelObject* object) {
  Event* event = static_cast<Event*>(object);
  close(event->fd);
  delete event;
}

template <typename T>
T Fail(uint32_t error, T result) {
  SetLastError(error);
  return result;
}

// Looks up an event handle that grants access. false with *error set otherwise.
bool ReferenceEvent(Handle handle, uint32_t access, Event** event, uint32_t* error) {
  HandleEntry entry;
  if (!ReferenceHandle(handle, &entry, error)) return false;
  if (entry.object->kind != ObjectKind::kEvent) {
    ReleaseObject(entry.object);
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  if ((entry.access & access) != access) {
    ReleaseObject(entry.object);
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  *event = static_cast<Event*>(entry.object);
  return true;
}

bool IsSignalled(const Event* event) {
  return event->signalled.load(std::memory_order_acquire) != 0;
}

void Ring(Event* event) {
  uint64_t one = 1;
  // Fails only when the counter would overflow, which needs 2^64 - 2 rings without a drain: the
  // doorbell is rung already.
  (void)!write(event->fd, &one, sizeof one);
}

// Empties a doorbell that may be stale, then rings it again when the event is signalled: the
// read may have swallowed the ring of a SetEvent that came after the state was last looked at.
void Drain(Event* event) {
  uint64_t value;
  (void)!read(event->fd, &value, sizeof value);  // EAGAIN: nothing rung
  // A read-modify-write, so the look cannot move before the drain on any processor.
  if (event->signalled.fetch_or(0, std::memory_order_seq_cst) != 0) Ring(event);
}

// Takes the signal of a signalled event: a manual-reset one keeps it, an auto-reset one is reset
// (and its doorbell emptied). false when the event is not signalled, or another waiter took it.
bool Claim(Event* event) {
  if (event->manual_reset) return IsSignalled(event);
  uint32_t expected = 1;
  if (!event->signalled.compare_exchange_strong(expected, 0, std::memory_order_acquire,
                                                std::memory_order_relaxed))
    return false;
  Drain(event);
  return true;
}

int64_t NowNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Waits on the events; the index of the one claimed, or -1 for a time-out, -2 for a failure
// (last error set).
int WaitAny(Event* const* events, uint32_t count, uint32_t milliseconds) {
  pollfd fds[MAXIMUM_WAIT_OBJECTS];
  for (uint32_t i = 0; i < count; ++i) fds[i] = {events[i]->fd, POLLIN, 0};
  const bool forever = milliseconds == INFINITE;
  const int64_t deadline = forever ? 0 : NowNanoseconds() + int64_t{milliseconds} * 1000000;
  for (;;) {
    for (uint32_t i = 0; i < count; ++i)
      if (Claim(events[i])) return static_cast<int>(i);
    timespec remaining = {0, 0};
    if (!forever) {
      const int64_t left = deadline - NowNanoseconds();
      if (left <= 0) return -1;
      remaining = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    }
    const int ready = ppoll(fds, count, forever ? nullptr : &remaining, nullptr);
    if (ready < 0 && errno != EINTR) {
      SetLastError(Win32ErrorFromErrno(errno));
      return -2;
    }
    // A rung doorbell of an event that is not signalled is stale: empty it, or ppoll would
    // return at once again.
    for (uint32_t i = 0; ready > 0 && i < count; ++i)
      if ((fds[i].revents & POLLIN) != 0 && !IsSignalled(events[i])) Drain(events[i]);
  }
}

}  // namespace
}  // namespace posix

Handle CreateEventW(const void* attributes, Bool manual_reset, Bool initial_state,
                    const char16_t* name) {
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::CreateEvent, &error)) return posix::Fail(error, Handle{});
  if (attributes != nullptr || name != nullptr)
    return posix::Fail(ERROR_INVALID_PARAMETER, Handle{});
  int fd = eventfd(initial_state != 0 ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return posix::Fail(Win32ErrorFromErrno(errno), Handle{});
  posix::Event* event = new (std::nothrow) posix::Event;
  if (event == nullptr) {
    close(fd);
    return posix::Fail(ERROR_NOT_ENOUGH_MEMORY, Handle{});
  }
  event->kind = posix::ObjectKind::kEvent;
  event->destroy = posix::DestroyEvent;
  event->fd = fd;
  event->manual_reset = manual_reset != 0;
  event->signalled.store(initial_state != 0 ? 1 : 0, std::memory_order_relaxed);
  Handle handle = posix::InsertHandle(event, EVENT_ALL_ACCESS, &error);
  if (handle == nullptr) {
    posix::ReleaseObject(event);
    return posix::Fail(error, Handle{});
  }
  return handle;
}

Bool SetEvent(Handle handle) {
  posix::Event* event;
  uint32_t error;
  if (!posix::ReferenceEvent(handle, EVENT_MODIFY_STATE, &event, &error))
    return posix::Fail(error, Bool{0});
  posix::ObjectReference held(event);
  if (event->signalled.exchange(1, std::memory_order_acq_rel) == 0) posix::Ring(event);
  return 1;
}

Bool ResetEvent(Handle handle) {
  posix::Event* event;
  uint32_t error;
  if (!posix::ReferenceEvent(handle, EVENT_MODIFY_STATE, &event, &error))
    return posix::Fail(error, Bool{0});
  posix::ObjectReference held(event);
  if (event->signalled.exchange(0, std::memory_order_acq_rel) != 0) posix::Drain(event);
  return 1;
}

NTSTATUS NtQueryEvent(Handle handle, uint32_t info_class, void* buffer, uint32_t length,
                      uint32_t* return_length) {
  if (info_class != EventBasicInformation) return STATUS_INVALID_INFO_CLASS;
  if (length != sizeof(EVENT_BASIC_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
  if (buffer == nullptr) return STATUS_ACCESS_VIOLATION;
  posix::HandleEntry entry;
  uint32_t error;
  if (!posix::ReferenceHandle(handle, &entry, &error)) return STATUS_INVALID_HANDLE;
  posix::ObjectReference held(entry.object);
  if (entry.object->kind != posix::ObjectKind::kEvent) return STATUS_OBJECT_TYPE_MISMATCH;
  if ((entry.access & EVENT_QUERY_STATE) == 0) return STATUS_ACCESS_DENIED;
  const posix::Event* event = static_cast<posix::Event*>(entry.object);
  EVENT_BASIC_INFORMATION info;
  info.EventType = event->manual_reset ? NotificationEvent : SynchronizationEvent;
  info.EventState = posix::IsSignalled(event) ? 1 : 0;
  std::memcpy(buffer, &info, sizeof info);
  if (return_length != nullptr) *return_length = sizeof info;
  return STATUS_SUCCESS;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  return WaitForMultipleObjects(1, &handle, 0, milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, Bool wait_all,
                                uint32_t milliseconds) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::WaitForObjects, &injected))
    return posix::Fail(injected, WAIT_FAILED);
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr)
    return posix::Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  if (wait_all != 0) return posix::Fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
  posix::Event* events[MAXIMUM_WAIT_OBJECTS];
  uint32_t referenced = 0;
  uint32_t error = 0;
  for (; referenced < count; ++referenced) {
    if (!posix::ReferenceEvent(handles[referenced], SYNCHRONIZE, &events[referenced], &error))
      break;
  }
  int result = -2;
  if (referenced == count) result = posix::WaitAny(events, count, milliseconds);
  for (uint32_t i = 0; i < referenced; ++i) posix::ReleaseObject(events[i]);
  if (referenced != count) return posix::Fail(error, WAIT_FAILED);
  if (result == -1) return WAIT_TIMEOUT;
  if (result == -2) return WAIT_FAILED;
  return WAIT_OBJECT_0 + static_cast<uint32_t>(result);
}

}  // namespace platform
