// Thread identity and thread names.
//
// Every thread has a name, empty until it is set. The platform keeps it in UTF-16 (up to 65534
// bytes, an even count) and also gives the kernel its first 15 bytes in UTF-8, cut at a
// character boundary, so that ps, top and debuggers show it. Names belong to their thread and go
// with it. Any thread may call these functions; a name is read and set through the pseudo-handle
// of the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ntstatus.h"
#include "platform/types.h"

namespace platform {

// The kernel's id of the calling thread: never 0, unique among the process's live threads.
// Cheap (read from a per-thread cache after the first call). Any thread may call.
uint32_t GetCurrentThreadId();

// The pseudo-handle of the calling thread; needs no closing.
Handle GetCurrentThread();

// The thread-information class of the thread's name.
inline constexpr uint32_t ThreadNameInformation = 38;

// A counted UTF-16 text: lengths in bytes, no terminator required.
struct UNICODE_STRING {
  uint16_t Length;
  uint16_t MaximumLength;
  char16_t* Buffer;
};
static_assert(sizeof(UNICODE_STRING) == 16);
static_assert(offsetof(UNICODE_STRING, Length) == 0);
static_assert(offsetof(UNICODE_STRING, MaximumLength) == 2);
static_assert(offsetof(UNICODE_STRING, Buffer) == 8);

// The record of ThreadNameInformation.
struct THREAD_NAME_INFORMATION {
  UNICODE_STRING ThreadName;
};
static_assert(sizeof(THREAD_NAME_INFORMATION) == 16);

// Reads the calling thread's name into buffer: a THREAD_NAME_INFORMATION whose Buffer points
// just behind the record, where the characters follow (Length and MaximumLength both the name's
// length; an unnamed thread has length 0). thread must be GetCurrentThread(). return_length, when
// not null, receives the bytes needed: 16 plus the name's length. Results:
//   STATUS_SUCCESS
//   STATUS_BUFFER_TOO_SMALL      length is below the bytes needed (nothing written)
//   STATUS_INVALID_INFO_CLASS    another class
//   STATUS_INVALID_HANDLE        thread is not the current-thread pseudo-handle
//   STATUS_ACCESS_VIOLATION      buffer null with a length
NTSTATUS NtQueryInformationThread(Handle thread, uint32_t info_class, void* buffer, uint32_t length,
                                  uint32_t* return_length);

// Sets the calling thread's name from a THREAD_NAME_INFORMATION of length 16: the record's
// Length bytes at Buffer (MaximumLength at least Length). thread must be GetCurrentThread().
// Results: STATUS_SUCCESS; STATUS_INVALID_INFO_CLASS; STATUS_INVALID_HANDLE;
// STATUS_INFO_LENGTH_MISMATCH (length not 16); STATUS_INVALID_PARAMETER (odd Length, Length
// above MaximumLength, or Buffer null with a Length); STATUS_NO_MEMORY; the armed error of
// Service::SetInformationThread. On failure the name is unchanged.
NTSTATUS NtSetInformationThread(Handle thread, uint32_t info_class, const void* info,
                                uint32_t length);

// Suspends the calling thread for at least the interval *interval gives in 100-ns units: a
// negative value is relative to now (the only form supported; a value of 0 or more returns at
// once). The system may sleep longer (its timer slack). alertable must be 0. Results:
// STATUS_SUCCESS; STATUS_INVALID_PARAMETER (interval null or alertable not 0).
NTSTATUS NtDelayExecution(Bool alertable, const int64_t* interval);

}  // namespace platform
