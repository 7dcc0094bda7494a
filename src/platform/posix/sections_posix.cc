// Sections on memfd: one sealed in-memory file per section, mapped MAP_SHARED by every view.
//
// A read-write view maps the memfd itself; a read-only view maps a read-only descriptor of the
// same file (opened through /proc/self/fd), so the view's protection cannot be raised with
// mprotect either. The mappings hold the file, so closing the section's descriptor when its last
// handle goes leaves the views working. The views are recorded (address and length) so that
// NtUnmapViewOfSection can unmap exactly what was mapped and nothing else.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <new>
#include <string>

#include "platform/common/annotated_mutex.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/posix/errors_posix.h"
#include "platform/posix/handle_table.h"
#include "platform/sections.h"

namespace platform {
namespace posix {
namespace {

struct Section : KernelObject {
  int fd = -1;
  uint64_t size = 0;  // the section's memory: the requested size rounded up to pages
  bool read_only = false;
};

void DestroySection(KernelObject* object) {
  Section* section = static_cast<Section*>(object);
  close(section->fd);
  delete section;
}

uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

struct Views {
  locks::Mutex lock;
  std::map<uintptr_t, size_t> lengths RY_GUARDED_BY(lock);  // view address -> mapped bytes
};

Views& TheViews() {
  static Views* views = new Views;  // never destroyed: views may be unmapped during exit
  return *views;
}

Handle Fail(uint32_t error) {
  SetLastError(error);
  return nullptr;
}

uint32_t CommitError(int e) {
  return (e == ENOSPC || e == EFBIG || e == EINVAL || e == ENOMEM) ? ERROR_NOT_ENOUGH_MEMORY
                                                                   : Win32ErrorFromErrno(e);
}

NTSTATUS NtStatusFromErrno(int e) {
  switch (e) {
    case ENOMEM: return STATUS_NO_MEMORY;
    case EACCES:
    case EPERM: return STATUS_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return STATUS_INSUFFICIENT_RESOURCES;
    default: return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace
}  // namespace posix

Handle CreateFileMappingW(Handle file, const void* attributes, uint32_t protect,
                          uint32_t max_size_high, uint32_t max_size_low, const char16_t* name) {
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::CreateFileMapping, &error)) return posix::Fail(error);
  if (file != INVALID_HANDLE_VALUE) return posix::Fail(ERROR_INVALID_HANDLE);
  uint32_t page_protection = protect & ~SEC_COMMIT;
  uint64_t size = (uint64_t{max_size_high} << 32) | max_size_low;
  if (attributes != nullptr || name != nullptr || size == 0 ||
      (page_protection != PAGE_READWRITE && page_protection != PAGE_READONLY))
    return posix::Fail(ERROR_INVALID_PARAMETER);
  const uint64_t page = posix::PageSize();
  if (size > UINT64_MAX - (page - 1) || size > static_cast<uint64_t>(INT64_MAX) - page)
    return posix::Fail(ERROR_NOT_ENOUGH_MEMORY);
  uint64_t rounded = (size + page - 1) & ~(page - 1);

  int fd = memfd_create("ryhost-section", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return posix::Fail(Win32ErrorFromErrno(errno));
  if (ftruncate(fd, static_cast<off_t>(rounded)) != 0 ||
      fallocate(fd, 0, 0, static_cast<off_t>(rounded)) != 0) {
    error = posix::CommitError(errno);
    close(fd);
    return posix::Fail(error);
  }
  // The size is fixed for good: no view can ever reach past the file's end.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);

  posix::Section* section = new (std::nothrow) posix::Section;
  if (section == nullptr) {
    close(fd);
    return posix::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  section->kind = posix::ObjectKind::kSection;
  section->destroy = posix::DestroySection;
  section->fd = fd;
  section->size = rounded;
  section->read_only = page_protection == PAGE_READONLY;
  Handle handle = posix::InsertHandle(section, SECTION_ALL_ACCESS, &error);
  if (handle == nullptr) {
    posix::ReleaseObject(section);
    return posix::Fail(error);
  }
  return handle;
}

NTSTATUS NtMapViewOfSection(Handle section_handle, Handle process, void** base_address,
                            uintptr_t zero_bits, size_t commit_size, int64_t* section_offset,
                            size_t* view_size, uint32_t inherit_disposition,
                            uint32_t allocation_type, uint32_t win32_protect) {
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::MapViewOfSection, &injected))
    return static_cast<NTSTATUS>(injected);
  if (process != GetCurrentProcess()) return STATUS_INVALID_HANDLE;
  if (base_address == nullptr || view_size == nullptr) return STATUS_ACCESS_VIOLATION;
  if (*base_address != nullptr || zero_bits != 0 || commit_size != 0 || allocation_type != 0 ||
      (section_offset != nullptr && *section_offset != 0) ||
      (inherit_disposition != ViewShare && inherit_disposition != ViewUnmap))
    return STATUS_INVALID_PARAMETER;
  if (win32_protect != PAGE_READONLY && win32_protect != PAGE_READWRITE)
    return STATUS_INVALID_PAGE_PROTECTION;
  const bool writable = win32_protect == PAGE_READWRITE;

  posix::HandleEntry entry;
  uint32_t error;
  if (!posix::ReferenceHandle(section_handle, &entry, &error)) return STATUS_INVALID_HANDLE;
  posix::ObjectReference held(entry.object);
  if (entry.object->kind != posix::ObjectKind::kSection) return STATUS_OBJECT_TYPE_MISMATCH;
  uint32_t needed = writable ? SECTION_MAP_READ | SECTION_MAP_WRITE : SECTION_MAP_READ;
  if ((entry.access & needed) != needed) return STATUS_ACCESS_DENIED;
  const posix::Section* section = static_cast<posix::Section*>(entry.object);
  if (writable && section->read_only) return STATUS_SECTION_PROTECTION;
  uint64_t length = *view_size == 0 ? section->size : *view_size;
  if (length > section->size) return STATUS_INVALID_VIEW_SIZE;
  const uint64_t page = posix::PageSize();
  length = (length + page - 1) & ~(page - 1);

  int fd = section->fd;
  if (!writable) {
    std::string path = "/proc/self/fd/" + std::to_string(section->fd);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return posix::NtStatusFromErrno(errno);
  }
  void* view =
      mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  int map_errno = errno;
  if (!writable) close(fd);
  if (view == MAP_FAILED) return posix::NtStatusFromErrno(map_errno);

  posix::Views& views = posix::TheViews();
  try {
    locks::MutexLock<locks::Mutex> lock(&views.lock);
    views.lengths.emplace(reinterpret_cast<uintptr_t>(view), length);
  } catch (const std::bad_alloc&) {
    munmap(view, length);
    return STATUS_NO_MEMORY;
  }
  *base_address = view;
  *view_size = length;
  return STATUS_SUCCESS;
}

NTSTATUS NtUnmapViewOfSection(Handle process, void* base_address) {
  if (process != GetCurrentProcess()) return STATUS_INVALID_HANDLE;
  posix::Views& views = posix::TheViews();
  size_t length;
  {
    locks::MutexLock<locks::Mutex> lock(&views.lock);
    auto it = views.lengths.find(reinterpret_cast<uintptr_t>(base_address));
    if (it == views.lengths.end()) return STATUS_NOT_MAPPED_VIEW;
    length = it->second;
    views.lengths.erase(it);
  }
  munmap(base_address, length);
  return STATUS_SUCCESS;
}

}  // namespace platform
