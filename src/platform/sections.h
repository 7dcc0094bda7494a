// Sections (file mappings over the page file) and their views.
//
// A section is a block of shared memory of a fixed size, held by its handles and by its views.
// A view maps the whole section (or its first view_size bytes), in whole pages, shared: what is
// written through one view is seen through every other. A read-only view really is read-only: a
// write through it faults, and its protection cannot be raised. A view keeps the section's memory
// alive after every handle is closed; the memory goes with its last view.
//
// Every function may be called from any thread. Failures change nothing (no handle, no view).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handles.h"
#include "platform/ntstatus.h"
#include "platform/types.h"

namespace platform {

// Page protections.
inline constexpr uint32_t PAGE_READONLY = 0x02;
inline constexpr uint32_t PAGE_READWRITE = 0x04;
// Section attribute: the memory is committed when the section is made (the only kind there is).
inline constexpr uint32_t SEC_COMMIT = 0x08000000;

// Section access rights.
inline constexpr uint32_t SECTION_QUERY = 0x0001;
inline constexpr uint32_t SECTION_MAP_WRITE = 0x0002;
inline constexpr uint32_t SECTION_MAP_READ = 0x0004;
inline constexpr uint32_t SECTION_MAP_EXECUTE = 0x0008;
inline constexpr uint32_t SECTION_EXTEND_SIZE = 0x0010;
inline constexpr uint32_t SECTION_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x1F;
inline constexpr uint32_t FILE_MAP_WRITE = SECTION_MAP_WRITE;
inline constexpr uint32_t FILE_MAP_READ = SECTION_MAP_READ;

// NtMapViewOfSection inheritance dispositions (both accepted; views are never inherited).
inline constexpr uint32_t ViewShare = 1;
inline constexpr uint32_t ViewUnmap = 2;

// A new section over the page file of (max_size_high << 32 | max_size_low) bytes, zero-filled,
// committed at once (so a later touch never fails for want of memory). The handle has
// SECTION_ALL_ACCESS. protect: PAGE_READWRITE, or PAGE_READONLY for a section that can only be
// mapped read-only, optionally with SEC_COMMIT. The section's memory is the size rounded up to
// whole pages. Returns the handle, or null with the last error: ERROR_INVALID_HANDLE (file is not
// INVALID_HANDLE_VALUE: there are no file handles), ERROR_INVALID_PARAMETER (size 0, attributes
// or name given, unknown protection), ERROR_NOT_ENOUGH_MEMORY (no memory to commit),
// ERROR_TOO_MANY_OPEN_FILES. Fault injection: Service::CreateFileMapping.
Handle CreateFileMappingW(Handle file, const void* attributes, uint32_t protect,
                          uint32_t max_size_high, uint32_t max_size_low, const char16_t* name);

// Maps a view of section into the current process (process must be GetCurrentProcess()).
//   *base_address must be null on entry (the system chooses); receives the view's address.
//   zero_bits and commit_size must be 0; allocation_type must be 0.
//   section_offset: null or a pointer to 0 (views start at the section's start).
//   *view_size: 0 maps the whole section; otherwise that many bytes (at most the section's size).
//     Receives the size of the view: the bytes mapped, rounded up to whole pages.
//   inherit_disposition: ViewShare or ViewUnmap.
//   win32_protect: PAGE_READWRITE (needs SECTION_MAP_WRITE and SECTION_MAP_READ, and a
//     read-write section) or PAGE_READONLY (needs SECTION_MAP_READ).
// Results: STATUS_SUCCESS; STATUS_INVALID_HANDLE (section not an open handle, or process not the
// current one); STATUS_OBJECT_TYPE_MISMATCH (a handle of another kind); STATUS_ACCESS_DENIED;
// STATUS_SECTION_PROTECTION (read-write view of a read-only section);
// STATUS_INVALID_PAGE_PROTECTION (another protection); STATUS_INVALID_VIEW_SIZE (larger than the
// section); STATUS_ACCESS_VIOLATION (base_address or view_size null); STATUS_INVALID_PARAMETER
// (another argument out of its range); STATUS_NO_MEMORY. On failure *base_address and *view_size
// are left as they were. Fault injection: Service::MapViewOfSection; the armed error is the
// NTSTATUS returned.
NTSTATUS NtMapViewOfSection(Handle section, Handle process, void** base_address,
                            uintptr_t zero_bits, size_t commit_size, int64_t* section_offset,
                            size_t* view_size, uint32_t inherit_disposition,
                            uint32_t allocation_type, uint32_t win32_protect);

// Unmaps the view that starts at base_address (as NtMapViewOfSection returned it). Results:
// STATUS_SUCCESS; STATUS_INVALID_HANDLE (process not the current one); STATUS_NOT_MAPPED_VIEW
// (no view starts there).
NTSTATUS NtUnmapViewOfSection(Handle process, void* base_address);

}  // namespace platform
