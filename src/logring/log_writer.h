// The log-record writer: one printf-style log call becomes one record, copied into the ring of
// every Logger attached to the host's list of loggers.
//
// The list (LoggerSinkList) is a circular list of LoggerPrefix links in attachment order with its
// own RwLock, and holds one strong reference on every logger on it. A logger's in-use word keeps
// it linked and alive while writers use it without the list lock: bit 0 is set while it is being
// detached (writers then skip it), and each writer inside adds 2. DetachLogger unlinks only once
// the count is back to 0, so a writer that reads a successor link under the shared list lock
// always reads it from a linked logger.
//
// Thread contract: any thread may write, attach and detach at any time. No two host locks are
// held at once: the list lock is held while stepping through the list, never while reserving,
// copying or committing, which take the logger's writer lock or no lock at all. Nothing here
// calls into a plugin.
//
// After a failure: the writer's caller gets no status; every failure ends in a trace point and
// the record then reaches no logger, or one logger fewer (a full or damaged ring). Attaching an
// attached logger and detaching one that is not attached change nothing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "logring/logger.h"
#include "runtime/alloc_tag.h"
#include "runtime/type_table.h"

namespace ry {

// The builder capacity a message starts with, and the first thread-name buffer.
inline constexpr uint64_t kLogMessageCapacity = 30;
inline constexpr uint32_t kThreadNameBufferSize = 80;

// Where the writer finds the texts of the plugin a record speaks for: the plugin layer's "Plugin"
// type, and the offsets in its prefix of the pointers to the plugin's UTF-8 name and version
// string objects. Given once by the plugin layer when it registers its types, before any plugin
// runs; until then a record that names a plugin is abandoned.
struct LogPluginSource {
  TypeObject* type;
  size_t name_offset;
  size_t version_offset;
};
void SetLogPluginSource(const LogPluginSource& source);

// Writes one record: the message formatted from format and args (the platform formatter's
// dialect), the caller's category, level, flags (bit 30 is cleared: it means something else in a
// record; with bit 31 set the record cannot be packed and the write is abandoned), source text
// and source number (both empty and 0 when source is null), the identity, name and version of
// plugin (null: a record of the host itself), the time, the caller's process and thread ids and
// the thread's name. With no logger attached nothing is formatted or allocated.
void WriteLogRecordV(void* plugin, uint32_t category, uint32_t level, uint32_t flags,
                     const char* source, uint32_t source_number, const char* format, va_list args);

// Variadic front end of WriteLogRecordV, for the host's own log lines.
void WriteLogRecord(void* plugin, uint32_t category, uint32_t level, uint32_t flags,
                    const char* source, uint32_t source_number, const char* format, ...);

// Appends logger to the list, which takes a strong reference of its own. Returns 0; for an
// object that is not a Logger, or a Logger object that CreateLogger did not make (it has no
// ring), StatusInvalidArgument. An attached logger stays as it is.
[[nodiscard]] Status AttachLogger(void* logger);

// Takes logger off the list once no writer uses it any more (writers that start meanwhile skip
// it) and releases the list's reference, which may destroy it. A logger that is not attached,
// or is being detached by another thread, is left alone.
void DetachLogger(void* logger);

// True when logger is on the list (for tests and diagnostics; the answer may be stale at once).
bool IsLoggerAttached(void* logger);

}  // namespace ry
