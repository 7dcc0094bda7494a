// Events on eventfd: the counter is non-zero exactly while the event is signalled.
//
// SetEvent adds 1; ResetEvent reads the counter back to 0 (non-blocking). A wait polls the
// eventfds; for an auto-reset event the waiter then claims the signal by reading the counter, and
// only one of several waiters can win that read (the kernel serialises it), so one SetEvent
// releases exactly one wait; a waiter that loses polls again. A manual-reset event is never read
// by a wait. Each SetEvent also bumps an atomic counter with release order, which a successful
// wait loads with acquire order: what the signalling thread wrote before SetEvent is visible to
// the thread the wait released (and the tools that check it can see the ordering).

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "platform/posix/handle_table.h"

namespace platform {
namespace posix {
namespace {

struct Event : KernelObject {
  int fd = -1;
  bool manual_reset = false;
  std::atomic<uint64_t> sets{0};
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
  pollfd p = {event->fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Takes the signal of a signalled event: a manual-reset one keeps it, an auto-reset one is reset
// by the read. false when another waiter took it first.
bool Claim(Event* event) {
  if (!event->manual_reset) {
    uint64_t value;
    if (read(event->fd, &value, sizeof value) != sizeof value) return false;
  }
  event->sets.load(std::memory_order_acquire);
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
    timespec remaining = {0, 0};
    if (!forever) {
      int64_t left = deadline - NowNanoseconds();
      if (left < 0) left = 0;
      remaining = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    }
    int ready = ppoll(fds, count, forever ? nullptr : &remaining, nullptr);
    if (ready < 0 && errno != EINTR) {
      SetLastError(Win32ErrorFromErrno(errno));
      return -2;
    }
    if (ready > 0) {
      for (uint32_t i = 0; i < count; ++i) {
        if ((fds[i].revents & POLLIN) != 0 && Claim(events[i])) return static_cast<int>(i);
      }
    }
    if (ready == 0) return -1;  // ppoll ran out its time (it never does without one)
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
  event->sets.fetch_add(1, std::memory_order_release);
  uint64_t one = 1;
  // Fails only when the counter would overflow, which needs 2^64 - 2 signals without a reset:
  // the event is then signalled already.
  (void)!write(event->fd, &one, sizeof one);
  return 1;
}

Bool ResetEvent(Handle handle) {
  posix::Event* event;
  uint32_t error;
  if (!posix::ReferenceEvent(handle, EVENT_MODIFY_STATE, &event, &error))
    return posix::Fail(error, Bool{0});
  posix::ObjectReference held(event);
  uint64_t value;
  (void)!read(event->fd, &value, sizeof value);  // EAGAIN: not signalled, nothing to do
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
