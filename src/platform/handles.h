// Handles of the platform's kernel-like objects (events, sections) and the two calls that act on
// every kind: CloseHandle and DuplicateHandle.
//
// A handle names one object and carries the access it was opened with. Each handle holds one
// reference on its object; the object goes when its last handle is closed and nothing else
// (a wait in progress, a mapped view's memory) still uses it. A closed handle's value is never
// handed out again for the life of the process, so a stale handle fails with
// ERROR_INVALID_HANDLE instead of reaching a newer object.
//
// Once the strict handle check policy is applied (hardening.h), using a value that is not an
// open handle (other than null and the pseudo-handles) in any call ends the process with
// FAST_FAIL_INVALID_ARG instead of failing with ERROR_INVALID_HANDLE.
//
// Every function may be called from any thread. Failures set the calling thread's last error
// (platform/errors.h) and change nothing.
#pragma once

#include <cstdint>

#include "platform/modules.h"  // GetCurrentProcess
#include "platform/types.h"

namespace platform {

// The page file for CreateFileMappingW; also the value of GetCurrentProcess().
inline Handle const INVALID_HANDLE_VALUE = reinterpret_cast<Handle>(~uintptr_t{0});

// Standard access rights.
inline constexpr uint32_t DELETE = 0x00010000;
inline constexpr uint32_t READ_CONTROL = 0x00020000;
inline constexpr uint32_t WRITE_DAC = 0x00040000;
inline constexpr uint32_t WRITE_OWNER = 0x00080000;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr uint32_t STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Generic rights, mapped to each kind's own rights when a handle is made.
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr uint32_t GENERIC_ALL = 0x10000000;

// DuplicateHandle options.
inline constexpr uint32_t DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr uint32_t DUPLICATE_SAME_ACCESS = 0x2;

// Closes handle. Returns nonzero on success; 0 with ERROR_INVALID_HANDLE for a value that is not
// an open handle (null, closed already, never made). The pseudo-handles of the current process
// and thread close as a no-op success.
Bool CloseHandle(Handle handle);

// Makes a second handle to the object of source. Both processes must be GetCurrentProcess().
// access is the new handle's access (generic rights mapped to the object's kind), or ignored with
// DUPLICATE_SAME_ACCESS, which copies the source handle's. DUPLICATE_CLOSE_SOURCE closes source
// (also when the duplicate cannot be made). Handles are never inherited by child processes:
// inherit must be 0. Returns nonzero with *target set; on failure 0, *target null, last error:
//   ERROR_INVALID_HANDLE (6)      source is not an open handle, or a process is not the current one
//   ERROR_INVALID_PARAMETER (87)  target null, unknown options
//   ERROR_ACCESS_DENIED (5)       access asks for rights the object's kind does not have
//   ERROR_NOT_SUPPORTED (50)      inherit is not 0
//   ERROR_NOT_ENOUGH_MEMORY (8)   the handle table is full
// Fault injection: Service::DuplicateHandle (before any effect, the source stays open).
Bool DuplicateHandle(Handle source_process, Handle source, Handle target_process, Handle* target,
                     uint32_t access, Bool inherit, uint32_t options);

}  // namespace platform
