#include "logring/log_writer.h"

#include <atomic>
#include <cstring>

#include "base/intrusive_list.h"
#include "logring/log_record.h"
#include "logring/message_format.h"
#include "logring/ring_writer.h"
#include "platform/format.h"
#include "platform/ntstatus.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "runtime/allocator.h"
#include "runtime/object_header.h"
#include "runtime/objects.h"
#include "runtime/rw_lock.h"
#include "strings/encoding.h"
#include "strings/format.h"
#include "strings/string_builder.h"
#include "strings/string_object.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// The list head is a prefix of its own, of which only the links are used; the list lock guards
// every link of the list and the attached state of its loggers.
struct LoggerSinkList {
  LoggerPrefix head RY_GUARDED_BY(lock);
  RwLock lock;
};
LoggerSinkList g_logger_sinks = {{&g_logger_sinks.head,
                                  &g_logger_sinks.head,
                                  0,
                                  {},
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr},
                                 {}};

LogPluginSource g_plugin_source = {nullptr, 0, 0};

std::atomic_ref<uint64_t> InUse(LoggerPrefix* logger) {
  return std::atomic_ref<uint64_t>(logger->in_use);
}

uint64_t NowAsFileTime() {
  platform::FILETIME now;
  platform::GetSystemTimeAsFileTime(&now);
  return (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

// The last name this thread converted, as the query gave it and in UTF-8: a thread that logs
// again under the same name reuses the text, with no conversion and no object. The query still
// runs for every record, so a renamed thread is seen at once. Names of up to 40 UTF-16 code
// units are kept; a longer one is converted for every record.
struct ThreadNameCache {
  uint32_t wide_length = 0;  // bytes; 0 while nothing is kept
  uint32_t utf8_length = 0;
  char16_t wide[kThreadNameBufferSize / 2];
  char utf8[kThreadNameBufferSize / 2 * 3];
};
thread_local ThreadNameCache t_name_cache;

// The calling thread's name in UTF-8: *text receives it, either the text of a new string object
// in *out (release it) or the thread's cached copy (*out null); an unnamed thread gives an empty
// text and no object. The first query goes to a buffer on the stack; a longer name is read
// again into a block of the size the system reported. The text is converted straight from the
// query's buffer.
Status ReadThreadName(StringObject** out, StringSpan* text) {
  *out = nullptr;
  *text = {0, nullptr};
  alignas(16) char first[kThreadNameBufferSize];
  char* buffer = first;
  uint32_t needed = 0;
  platform::NTSTATUS nt = platform::NtQueryInformationThread(
      platform::GetCurrentThread(), platform::ThreadNameInformation, buffer, kThreadNameBufferSize,
      &needed);
  if (nt == platform::STATUS_BUFFER_TOO_SMALL) {
    buffer = static_cast<char*>(AllocateMemory(needed, kThreadNameTag));
    if (buffer == nullptr) return StatusOutOfMemory;
    nt = platform::NtQueryInformationThread(
        platform::GetCurrentThread(), platform::ThreadNameInformation, buffer, needed, &needed);
  }
  Status status = StatusSuccess;
  if (!platform::NT_SUCCESS(nt)) {
    status = StatusFromNtStatus(static_cast<uint32_t>(nt));
  } else {
    const auto* info = reinterpret_cast<const platform::THREAD_NAME_INFORMATION*>(buffer);
    const StringSpan wide = {info->ThreadName.Length, info->ThreadName.Buffer};
    ThreadNameCache& cache = t_name_cache;
    if ((wide.length & 1) != 0) {
      status = StatusOutOfMemory;  // no UTF-16 string can hold half a code unit
    } else if (wide.length == 0) {
      // unnamed: an empty text
    } else if (cache.wide_length == wide.length &&
               std::memcmp(cache.wide, wide.chars, wide.length) == 0) {
      *text = {cache.utf8_length, cache.utf8};
    } else {
      status = ConvertUtf16ToUtf8(0, &wide, out, kThreadNameTag);
      if (!IsFailure(status)) {
        *text = *SpanOf(*out);
        cache.wide_length = 0;
        if (wide.length <= sizeof cache.wide && text->length <= sizeof cache.utf8) {
          std::memcpy(cache.wide, wide.chars, wide.length);
          std::memcpy(cache.utf8, text->chars, text->length);
          cache.utf8_length = static_cast<uint32_t>(text->length);
          cache.wide_length = static_cast<uint32_t>(wide.length);
        }
      }
    }
  }
  if (buffer != first) FreeMemory(buffer);
  return status;
}

// The caller's process id. A process's id is fixed, but a forked child has its own: the id is
// kept per thread together with the thread id it was read on, which a fork changes too.
uint64_t CurrentProcessId() {
  thread_local uint32_t t_thread = 0;
  thread_local uint64_t t_process = 0;
  const uint32_t thread = platform::GetCurrentThreadId();
  if (thread != t_thread) {
    t_process = platform::GetCurrentProcessId();
    t_thread = thread;
  }
  return t_process;
}

// Formats the message into a buffer of the caller's when it fits there: a format of plain
// directives by the quick formatter, any other by the platform formatter (the builder's own), so
// the text is the same either way; false when it does not fit or the formatter refuses, and the
// builder then does the work and reports.
constexpr size_t kQuickMessageSize = 256;
bool FormatQuickly(char (&buffer)[kQuickMessageSize], const char* format, va_list args,
                   StringSpan* out) {
  const int plain = FormatPlainMessage(buffer, kQuickMessageSize, format, args);
  if (plain >= 0) {
    *out = {static_cast<uint64_t>(plain), buffer};
    return true;
  }
  va_list copy;
  va_copy(copy, args);
  const int n = platform::_vsnprintf(buffer, kQuickMessageSize, format, copy);
  va_end(copy);
  if (n < 0 || static_cast<size_t>(n) >= kQuickMessageSize) return false;
  *out = {static_cast<uint64_t>(n), buffer};
  return true;
}

// The plugin's name and version objects, each with a new strong reference, and its identity.
// False when plugin is not a Plugin object of the plugin layer.
bool TakePluginTexts(void* plugin, StringObject** name, StringObject** version,
                     uint8_t (&identity)[16]) {
  const LogPluginSource source = g_plugin_source;
  TypeObject* type = CheckedTypeOf(CheckedHeaderOfBody(plugin));
  if (source.type == nullptr || type != source.type) return false;
  char* prefix = static_cast<char*>(GetObjectPrefix(plugin));
  StringObject* n = *reinterpret_cast<StringObject**>(prefix + source.name_offset);
  StringObject* v = *reinterpret_cast<StringObject**>(prefix + source.version_offset);
  if (n != nullptr) RetainObject(n);
  if (v != nullptr) RetainObject(v);
  *name = n;
  *version = v;
  std::memcpy(identity, plugin, sizeof identity);
  return true;
}

// A forward link. Attaching and detaching store links under the list lock, with atomic stores,
// so that a writer can read a link without the lock: the head's, to see whether the list is
// empty, and that of a logger it is inside, to see whether it was the last one. Each answer is
// the snapshot the lock would give, one that may be stale at once.
std::atomic_ref<LoggerPrefix*> NextOf(LoggerPrefix* of) RY_NO_THREAD_SAFETY_ANALYSIS {
  return std::atomic_ref<LoggerPrefix*>(of->next);
}

bool SinkListEmpty() {
  return NextOf(&g_logger_sinks.head).load(std::memory_order_acquire) == &g_logger_sinks.head;
}

// The sink list's links: the next and previous fields of the loggers' prefixes; forward links
// are stored atomically (see NextOf).
struct SinkLinks {
  using Node = LoggerPrefix;
  static Node* Next(Node* n) { return n->next; }
  static Node* Prev(Node* n) { return n->previous; }
  static void SetNext(Node* n, Node* next) { NextOf(n).store(next, std::memory_order_release); }
  static void SetPrev(Node* n, Node* prev) { n->previous = prev; }
};
using SinkList = IntrusiveList<SinkLinks>;

// Leaves logger without the list lock: true when this writer's count is off the in-use word and
// no one is detaching the logger (a detaching thread needs the last writer's wake-up, given
// under the list lock); false, with nothing changed, when the logger is being detached.
bool LeaveQuietly(LoggerPrefix* logger) {
  uint64_t v = InUse(logger).load(std::memory_order_relaxed);
  while ((v & kLoggerDetaching) == 0) {
    if (InUse(logger).compare_exchange_weak(v, v - kLoggerWriterUnit, std::memory_order_release,
                                            std::memory_order_relaxed))
      return true;
  }
  return false;
}

// Puts the record of info (size bytes, as LogRecordSize gave it) into every attached logger that
// is not being detached, built in place in each ring's entry: the texts are copied once, from
// where the writer has them into the ring.
//
// After the last logger of the list the writer needs no successor: it reads the logger's forward
// link while still counted in its in-use word (which keeps the logger linked) and, when that is
// the head, leaves without taking the list lock again. A logger attached meanwhile behind it
// misses this record, as one attached just after the write would.
void Deliver(const LogRecordInfo* info, uint32_t size) {
  LoggerPrefix* const head = &g_logger_sinks.head;
  AcquireRwLockShared(&g_logger_sinks.lock);
  LoggerPrefix* logger = head->next;
  while (logger != head) {
    uint64_t v = InUse(logger).load(std::memory_order_relaxed);
    bool entered = false;
    while ((v & kLoggerDetaching) == 0) {
      if (InUse(logger).compare_exchange_weak(v, v + kLoggerWriterUnit, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        entered = true;
        break;
      }
    }
    if (!entered) {
      logger = logger->next;
      continue;
    }
    ReleaseRwLock(&g_logger_sinks.lock);

    // The reservation reads R and C from the control section, which the reader stores to while
    // it drains: fetching that line before the lock keeps the miss out of the locked stretch.
    __builtin_prefetch(logger->writer_control);
    AcquireRwLockExclusive(WriterLockOf(logger));
    void* payload = ReserveRingEntry(logger, size);
    ReleaseRwLock(WriterLockOf(logger));
    if (payload != nullptr) {
      // Cannot fail: the flags were checked before delivery.
      (void)BuildLogRecordInto(info, payload, size);
      CommitRingEntry(logger, payload, size);
    }

    if (NextOf(logger).load(std::memory_order_acquire) == head && LeaveQuietly(logger)) return;
    AcquireRwLockShared(&g_logger_sinks.lock);
    uint64_t before = InUse(logger).fetch_sub(kLoggerWriterUnit, std::memory_order_release);
    if ((before & kLoggerDetaching) != 0 && (before & ~kLoggerDetaching) == kLoggerWriterUnit)
      platform::WakeByAddressSingle(&logger->in_use);
    logger = logger->next;
  }
  ReleaseRwLock(&g_logger_sinks.lock);
}

}  // namespace

void SetLogPluginSource(const LogPluginSource& source) {
  g_plugin_source = source;
}

void WriteLogRecordV(void* plugin, uint32_t category, uint32_t level, uint32_t flags,
                     const char* source, uint32_t source_number, const char* format, va_list args) {
  const uint64_t time = NowAsFileTime();
  if (SinkListEmpty()) return;

  StringBuilder message = {};
  char quick[kQuickMessageSize];
  StringSpan text = {};
  Status status = StatusSuccess;
  if (!FormatQuickly(quick, format, args, &text)) {
    status = InitStringBuilderUtf8(&message, kLogMessageCapacity, kLogMessageTag);
    if (!IsFailure(status)) status = AppendFormatUtf8(&message, format, args);
    if (IsFailure(status)) {
      ReleaseStringBuilderUtf8(&message);
      RY_TRACE(LoggerWriteAbandoned, TraceStatus(status));
      return;
    }
    text = *SpanOf(message.buffer);
  }

  LogRecordInfo info = {};
  info.header_size = kLogRecordInfoSize;
  info.time = time;
  info.category = category;
  info.level = level;
  info.flags = flags & ~kLogRecordHeaderOnly;
  info.message = text;
  StringObject* name = nullptr;
  StringObject* version = nullptr;
  if (plugin != nullptr) {
    if (!TakePluginTexts(plugin, &name, &version, info.plugin_identity)) {
      ReleaseStringBuilderUtf8(&message);
      RY_TRACE(LoggerWriteAbandoned, static_cast<uint64_t>(StatusInvalidArgument));
      return;
    }
    if (name != nullptr) info.plugin_name = *SpanOf(name);
    if (version != nullptr) info.plugin_version = *SpanOf(version);
  }
  if (source != nullptr) {
    info.source = {std::strlen(source), source};
    info.source_number = source_number;
  }
  info.process_id = CurrentProcessId();
  info.thread_id = platform::GetCurrentThreadId();
  StringObject* thread_name = nullptr;
  Status name_status = ReadThreadName(&thread_name, &info.thread_name);
  if (IsFailure(name_status)) RY_TRACE(LoggerThreadNameUnavailable, TraceStatus(name_status));

  // The record is built in each ring's entry; what can make building fail is looked at here,
  // before any entry is reserved.
  uint32_t size = 0;
  status = LogRecordSize(&info, &size);
  if (!IsFailure(status) && (info.flags & kLogRecordOffsetForm) != 0)
    status = StatusInvalidArgument;
  if (IsFailure(status)) {
    RY_TRACE(LoggerBuildRecordFailed, TraceStatus(status));
  } else {
    Deliver(&info, size);
  }
  if (thread_name != nullptr) ReleaseObject(thread_name);
  if (name != nullptr) ReleaseObject(name);
  if (version != nullptr) ReleaseObject(version);
  ReleaseStringBuilderUtf8(&message);
  if (IsFailure(status)) RY_TRACE(LoggerWriteAbandoned, TraceStatus(status));
}

void WriteLogRecord(void* plugin, uint32_t category, uint32_t level, uint32_t flags,
                    const char* source, uint32_t source_number, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogRecordV(plugin, category, level, flags, source, source_number, format, args);
  va_end(args);
}

Status AttachLogger(void* body) {
  LoggerPrefix* logger = CheckedLoggerPrefix(body);
  // A Logger object that CreateLogger did not make has no ring to write.
  if (logger == nullptr || logger->writer_control == nullptr || logger->writer_data == nullptr)
    return StatusInvalidArgument;
  ExclusiveLock hold(&g_logger_sinks.lock);
  if (logger->next != nullptr) return StatusSuccess;  // attached already
  RetainObject(body);                                 // the list's reference
  InUse(logger).store(0, std::memory_order_relaxed);
  SinkList::InsertAtEnd(&g_logger_sinks.head, logger);
  return StatusSuccess;
}

void DetachLogger(void* body) {
  LoggerPrefix* logger = CheckedLoggerPrefix(body);
  if (logger == nullptr) return;
  uint64_t v;
  {
    ExclusiveLock hold(&g_logger_sinks.lock);
    if (logger->next == nullptr ||
        (InUse(logger).load(std::memory_order_relaxed) & kLoggerDetaching) != 0)
      return;
    v = InUse(logger).fetch_or(kLoggerDetaching, std::memory_order_acq_rel);
  }

  // Writers inside finish their entries; the last one wakes this thread. A lost wake-up costs at
  // most one time-out.
  uint64_t expected = v | kLoggerDetaching;
  while ((expected & ~kLoggerDetaching) != 0) {
    platform::WaitOnAddress(&logger->in_use, &expected, sizeof expected, 100);
    expected = InUse(logger).load(std::memory_order_acquire);
  }

  {
    ExclusiveLock hold(&g_logger_sinks.lock);
    SinkList::Remove(logger);
    logger->next = nullptr;
    logger->previous = nullptr;
  }
  ReleaseObject(body);
}

bool IsLoggerAttached(void* body) {
  LoggerPrefix* logger = CheckedLoggerPrefix(body);
  if (logger == nullptr) return false;
  SharedLock hold(&g_logger_sinks.lock);
  return logger->next != nullptr;
}

}  // namespace ry
