// Events and waits.
//
// An event is signalled or not. A manual-reset event stays signalled until ResetEvent; an
// auto-reset event is reset by the one wait it releases (a SetEvent with nobody waiting leaves it
// signalled for the next wait). Events are unnamed and live in this process only.
//
// Every function may be called from any thread. A wait holds its own reference on each event, so
// closing a handle while another thread waits on it does not free the event under that wait.
// Failures set the calling thread's last error (platform/errors.h) and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handles.h"
#include "platform/ntstatus.h"
#include "platform/types.h"

namespace platform {

// Event access rights.
inline constexpr uint32_t EVENT_QUERY_STATE = 0x0001;
inline constexpr uint32_t EVENT_MODIFY_STATE = 0x0002;
inline constexpr uint32_t EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;

// Wait results.
inline constexpr uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr uint32_t WAIT_ABANDONED_0 = 0x00000080;
inline constexpr uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// A new event, with EVENT_ALL_ACCESS. attributes and name must be null (no security
// descriptors, no named events). manual_reset and initial_state: nonzero is true. Returns the
// handle, or null with the last error: ERROR_INVALID_PARAMETER (attributes or name given),
// ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY. Fault injection: Service::CreateEvent.
Handle CreateEventW(const void* attributes, Bool manual_reset, Bool initial_state,
                    const char16_t* name);

// Signal or reset the event. They need EVENT_MODIFY_STATE. Nonzero on success; 0 with
// ERROR_INVALID_HANDLE (not an open event handle) or ERROR_ACCESS_DENIED. Setting a signalled
// event, and resetting one that is not, changes nothing and makes no system call; a wait that
// finds its event signalled makes none either, except to empty the doorbell of an auto-reset
// event it consumed.
Bool SetEvent(Handle event);
Bool ResetEvent(Handle event);

// NtQueryEvent's one class and its record.
inline constexpr uint32_t EventBasicInformation = 0;
inline constexpr uint32_t NotificationEvent = 0;     // manual reset
inline constexpr uint32_t SynchronizationEvent = 1;  // auto reset

struct EVENT_BASIC_INFORMATION {
  uint32_t EventType;  // NotificationEvent or SynchronizationEvent
  int32_t EventState;  // 1 signalled, 0 not
};
static_assert(sizeof(EVENT_BASIC_INFORMATION) == 8);
static_assert(offsetof(EVENT_BASIC_INFORMATION, EventType) == 0);
static_assert(offsetof(EVENT_BASIC_INFORMATION, EventState) == 4);

// The event's type and state. Needs EVENT_QUERY_STATE. return_length, when not null, receives 8
// on success. Results: STATUS_SUCCESS; STATUS_INVALID_HANDLE (not an open handle);
// STATUS_OBJECT_TYPE_MISMATCH (a handle of another kind); STATUS_ACCESS_DENIED;
// STATUS_INVALID_INFO_CLASS; STATUS_INFO_LENGTH_MISMATCH (length not 8);
// STATUS_ACCESS_VIOLATION (buffer null).
NTSTATUS NtQueryEvent(Handle event, uint32_t info_class, void* buffer, uint32_t length,
                      uint32_t* return_length);

// Waits until the event is signalled (consuming the signal of an auto-reset event) or until
// milliseconds have passed (INFINITE: no time-out; 0: only look). Needs SYNCHRONIZE.
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error: ERROR_INVALID_HANDLE (not an
// open event handle; sections are not waitable), ERROR_ACCESS_DENIED.
uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds);

// Waits until any one of count events is signalled (wait_all must be 0: waiting for all of
// them is not supported). Returns WAIT_OBJECT_0 + i for the lowest index i among the events found
// signalled; of those only event i is consumed (when it is auto-reset). WAIT_TIMEOUT, or
// WAIT_FAILED with the last error: ERROR_INVALID_PARAMETER (count 0 or above
// MAXIMUM_WAIT_OBJECTS, handles null), ERROR_NOT_SUPPORTED (wait_all), ERROR_INVALID_HANDLE,
// ERROR_ACCESS_DENIED. The same event may appear more than once.
// Fault injection (both waits): Service::WaitForObjects gives WAIT_FAILED with the armed error.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, Bool wait_all,
                                uint32_t milliseconds);

}  // namespace platform
