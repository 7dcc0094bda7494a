#include "logring/logger.h"

#include <atomic>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/handles.h"
#include "platform/ntstatus.h"
#include "platform/process.h"
#include "platform/sections.h"
#include "runtime/object_header.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {

TypeObject* g_logger_type = nullptr;

namespace {

constexpr char16_t kLoggerTypeName[] = u"Logger";

// The section and event handles made by CreateLogger's section step; each is closed once.
struct RingHandles {
  platform::Handle event = nullptr;
  platform::Handle data = nullptr;
  platform::Handle control = nullptr;
};

void CloseRingHandles(RingHandles* handles) {
  for (platform::Handle* h : {&handles->control, &handles->data, &handles->event}) {
    if (*h != nullptr) platform::CloseHandle(*h);
    *h = nullptr;
  }
}

// The status of a platform call that returned no result: its last error, and when the call left
// that at 0, StatusUnexpectedResult, so a failed call never reads as a success.
Status StatusOfLastError() {
  uint32_t error = platform::GetLastError();
  return error != 0 ? StatusFromWin32Error(error) : StatusUnexpectedResult;
}

// Maps all of section with protection; *view and *size receive the view. A failed map gives its
// NTSTATUS in *nt and a failure status (StatusUnexpectedResult when the call reported success
// but gave no view).
Status MapSection(platform::Handle section, uint32_t protection, void** view, size_t* size,
                  platform::NTSTATUS* nt) {
  void* base = nullptr;
  size_t view_size = 0;
  *view = nullptr;
  *size = 0;
  *nt = platform::NtMapViewOfSection(section, platform::GetCurrentProcess(), &base, 0, 0, nullptr,
                                     &view_size, platform::ViewUnmap, 0, protection);
  if (!platform::NT_SUCCESS(*nt)) return StatusFromNtStatus(static_cast<uint32_t>(*nt));
  if (base == nullptr) return StatusUnexpectedResult;
  *view = base;
  *size = view_size;
  return StatusSuccess;
}

void Unmap(const void* view) {
  if (view != nullptr)
    platform::NtUnmapViewOfSection(platform::GetCurrentProcess(), const_cast<void*>(view));
}

// A duplicate of event with full event access for one side of the ring.
Status DuplicateEvent(platform::Handle event, platform::Handle* out) {
  *out = nullptr;
  platform::Handle process = platform::GetCurrentProcess();
  if (platform::DuplicateHandle(process, event, process, out, platform::EVENT_ALL_ACCESS, 0, 0) ==
          0 ||
      *out == nullptr) {
    *out = nullptr;
    return StatusOfLastError();
  }
  return StatusSuccess;
}

// Makes the event and both sections and stores the capacity in both; nothing stays mapped.
Status CreateSections(uint32_t size, RingHandles* handles) {
  if (size >= 0xFFFFFFFFu - (kRingHeaderSize - 1)) {
    RY_TRACE(SharedMemorySizeOverflow, static_cast<uint64_t>(StatusOverflow));
    return StatusOverflow;
  }
  handles->event = platform::CreateEventW(nullptr, 0, 0, nullptr);
  if (handles->event == nullptr) {
    Status status = StatusOfLastError();
    RY_TRACE(SharedMemoryEventFailed, TraceStatus(status));
    return status;
  }
  handles->data = platform::CreateFileMappingW(platform::INVALID_HANDLE_VALUE, nullptr,
                                               platform::SEC_COMMIT | platform::PAGE_READWRITE, 0,
                                               size + kRingHeaderSize, nullptr);
  if (handles->data == nullptr) {
    Status status = StatusOfLastError();
    RY_TRACE(SharedMemoryDataSectionFailed, platform::GetLastError());
    return status;
  }
  void* data = nullptr;
  size_t data_size = 0;
  platform::NTSTATUS nt = 0;
  Status status = MapSection(handles->data, platform::PAGE_READWRITE, &data, &data_size, &nt);
  if (IsFailure(status)) {
    RY_TRACE(SharedMemoryDataMapFailed, static_cast<uint32_t>(nt));
    return status;
  }
  void* control = nullptr;
  if (data_size > 0xFFFFFFFFull) {
    status = StatusOverflow;
    RY_TRACE(SharedMemoryViewTooLarge, static_cast<uint64_t>(status));
  } else {
    handles->control = platform::CreateFileMappingW(platform::INVALID_HANDLE_VALUE, nullptr,
                                                    platform::SEC_COMMIT | platform::PAGE_READWRITE,
                                                    0, kRingControlSize, nullptr);
    if (handles->control == nullptr) {
      status = StatusOfLastError();
      RY_TRACE(SharedMemoryControlSectionFailed, platform::GetLastError());
    } else {
      size_t control_size = 0;
      status = MapSection(handles->control, platform::PAGE_READWRITE, &control, &control_size, &nt);
      if (IsFailure(status)) {
        RY_TRACE(SharedMemoryControlMapFailed, static_cast<uint32_t>(nt));
      } else {
        const auto capacity = static_cast<uint32_t>(data_size - kRingHeaderSize);
        static_cast<RingHeader*>(data)->capacity = capacity;
        static_cast<RingControl*>(control)->capacity = capacity;
      }
    }
  }
  Unmap(control);
  Unmap(data);
  return status;
}

Status BindReader(LoggerPrefix* logger, const RingHandles& handles) {
  void* control = nullptr;
  const void* data = nullptr;
  platform::Handle event = nullptr;
  size_t view_size = 0;
  platform::NTSTATUS nt = 0;
  const uint64_t pid = platform::GetCurrentProcessId();
  Status status = MapSection(handles.control, platform::PAGE_READWRITE, &control, &view_size, &nt);
  if (IsFailure(status)) {
    RY_TRACE(SharedMemoryReaderControlMapFailed, static_cast<uint32_t>(nt));
  } else if (uint64_t bound = static_cast<RingControl*>(control)->reader_process_id; bound != 0) {
    RY_TRACE(SharedMemoryReaderBound, bound, pid);
    status = StatusFromNtStatus(static_cast<uint32_t>(platform::STATUS_INVALID_STATE_TRANSITION));
  } else {
    void* view = nullptr;
    status = MapSection(handles.data, platform::PAGE_READONLY, &view, &view_size, &nt);
    data = view;
    if (IsFailure(status)) {
      RY_TRACE(SharedMemoryReaderDataMapFailed, static_cast<uint32_t>(nt));
    } else {
      status = DuplicateEvent(handles.event, &event);
      if (IsFailure(status)) RY_TRACE(SharedMemoryReaderEventFailed, TraceStatus(status));
    }
  }
  if (IsFailure(status)) {
    Unmap(data);
    Unmap(control);
    RY_TRACE(LoggerReaderBindFailed, TraceStatus(status));
    return status;
  }
  static_cast<RingControl*>(control)->reader_process_id = pid;
  logger->reader_control = static_cast<RingControl*>(control);
  logger->reader_data = data;
  logger->reader_event = event;
  return StatusSuccess;
}

Status BindWriter(LoggerPrefix* logger, const RingHandles& handles) {
  void* data = nullptr;
  const void* control = nullptr;
  platform::Handle event = nullptr;
  size_t view_size = 0;
  platform::NTSTATUS nt = 0;
  const uint64_t pid = platform::GetCurrentProcessId();
  Status status = MapSection(handles.data, platform::PAGE_READWRITE, &data, &view_size, &nt);
  if (IsFailure(status)) {
    RY_TRACE(SharedMemoryWriterDataMapFailed, static_cast<uint32_t>(nt));
  } else if (uint64_t bound = static_cast<RingHeader*>(data)->writer_process_id; bound != 0) {
    RY_TRACE(SharedMemoryWriterBound, bound, pid);
    status = StatusFromNtStatus(static_cast<uint32_t>(platform::STATUS_INVALID_STATE_TRANSITION));
  } else {
    void* view = nullptr;
    status = MapSection(handles.control, platform::PAGE_READONLY, &view, &view_size, &nt);
    control = view;
    if (IsFailure(status)) {
      RY_TRACE(SharedMemoryWriterControlMapFailed, static_cast<uint32_t>(nt));
    } else {
      status = DuplicateEvent(handles.event, &event);
      if (IsFailure(status)) RY_TRACE(SharedMemoryWriterEventFailed, TraceStatus(status));
    }
  }
  if (IsFailure(status)) {
    Unmap(control);
    Unmap(data);
    RY_TRACE(LoggerWriterBindFailed, TraceStatus(status));
    return status;
  }
  static_cast<RingHeader*>(data)->writer_process_id = pid;
  logger->writer_control = static_cast<const RingControl*>(control);
  logger->writer_data = data;
  logger->writer_event = event;
  return StatusSuccess;
}

}  // namespace

Status CreateLoggerType(TypeObject** out) {
  TypeDescriptor descriptor = {};
  descriptor.size = sizeof(TypeDescriptor);
  descriptor.destroy = &DestroyLogger;
  descriptor.prefix_size = sizeof(LoggerPrefix);
  StringSpan name = {sizeof(kLoggerTypeName) - sizeof(char16_t), kLoggerTypeName};
  return CreateType(&name, &descriptor, out);
}

Status RegisterLoggerType() {
  TypeObject* type = nullptr;
  Status status = CreateLoggerType(&type);
  if (IsFailure(status)) return status;
  // The type table keeps the type until the runtime's teardown; the global borrows it.
  g_logger_type = type;
  ReleaseObject(type);
  return StatusSuccess;
}

Status CreateLogger(void** out, uint32_t size) {
  *out = nullptr;
  void* body = nullptr;
  Status status = CreateObject(g_logger_type, 0, kLoggerTag, &body, 0);
  if (IsFailure(status)) {
    RY_TRACE(LoggerCreateObjectFailed, TraceStatus(status));
    return status;
  }
  auto* logger = static_cast<LoggerPrefix*>(GetObjectPrefix(body));
  RingHandles handles;
  status = CreateSections(size, &handles);
  if (IsFailure(status)) {
    RY_TRACE(LoggerSectionsFailed, TraceStatus(status));
  } else {
    status = BindReader(logger, handles);
    if (!IsFailure(status)) status = BindWriter(logger, handles);
  }
  CloseRingHandles(&handles);
  if (IsFailure(status)) {
    ReleaseObject(body);  // the destroy callback gives back what the prefix holds
    return status;
  }
  InitializeRwLock(WriterLockOf(logger));
  *out = body;
  return StatusSuccess;
}

void DestroyLogger(void* body) {
  auto* logger = static_cast<LoggerPrefix*>(GetObjectPrefix(body));
  if (logger->writer_event != nullptr) platform::CloseHandle(logger->writer_event);
  Unmap(logger->writer_data);
  Unmap(logger->writer_control);
  if (logger->reader_event != nullptr) platform::CloseHandle(logger->reader_event);
  Unmap(logger->reader_data);
  Unmap(logger->reader_control);
  *logger = LoggerPrefix{};
}

LoggerPrefix* CheckedLoggerPrefix(void* body) {
  TypeObject* type = CheckedTypeOf(CheckedHeaderOfBody(body));
  if (type == nullptr || type != g_logger_type) return nullptr;
  return static_cast<LoggerPrefix*>(GetObjectPrefix(body));
}

void* LoggerBodyOf(LoggerPrefix* logger) {
  return reinterpret_cast<char*>(logger) + sizeof(LoggerPrefix) + sizeof(ObjectHeader);
}

}  // namespace ry
