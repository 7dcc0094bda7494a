// Logger objects: a one-way channel for log records from any number of writers to one reader,
// through a ring in two shared-memory sections (plugin-api/ry_log.h has the layouts).
//
// A Logger's body is empty; its state is its LoggerPrefix, zero when the object is created. The
// object owns its four views and two event handles; its destroy callback gives them back when the
// last strong reference goes. "Logger" is registered once, by the plugin layer before plugins
// run, with RegisterLoggerType.
//
// Thread contract: CreateLogger touches only the new object and its new sections, so any thread
// may call it. CheckedLoggerPrefix may be called on any thread that holds a reference. The ring
// protocol between threads is in logring/ring_writer.h and logring/log_reader.h.
//
// After a failure: CreateLogger leaves *out null and no object, view or handle behind; the status
// is the first failure met.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "plugin-api/ry_log.h"
#include "runtime/alloc_tag.h"
#include "runtime/rw_lock.h"
#include "runtime/type_table.h"

namespace ry {

using LoggerPrefix = RyLoggerPrefix;
using RingHeader = RyRingHeader;
using RingControl = RyRingControl;
using RingEntry = RyRingEntry;

inline constexpr uint64_t kRingEntryMagic = RY_RING_ENTRY_MAGIC;
inline constexpr uint64_t kRingStateSizeMask = RY_RING_STATE_SIZE_MASK;
inline constexpr uint64_t kRingStateBusy = RY_RING_STATE_BUSY;
inline constexpr uint64_t kRingStateDiscard = RY_RING_STATE_DISCARD;
inline constexpr uint64_t kRingStateWrap = RY_RING_STATE_WRAP;
inline constexpr uint32_t kRingStatePaddingShift = RY_RING_STATE_PADDING_SHIFT;
inline constexpr uint64_t kRingStatePaddingMask = RY_RING_STATE_PADDING_MASK;

// Bytes in front of the ring area in the data section, and the size of the control section.
inline constexpr uint32_t kRingHeaderSize = sizeof(RingHeader);
inline constexpr uint32_t kRingControlSize = sizeof(RingControl);
// Every entry and offset is a multiple of this; it is also the least room that stays free.
inline constexpr uint32_t kRingAlignment = 16;

// The in-use word: bit 0 while the logger is being detached, 2 per writer inside.
inline constexpr uint64_t kLoggerDetaching = 1;
inline constexpr uint64_t kLoggerWriterUnit = 2;

// The "Logger" type: null until RegisterLoggerType has run.
extern TypeObject* g_logger_type;

// Registers "Logger" (prefix 96 bytes, the destroy callback below). *out receives the Type
// object with one strong reference of the caller's (the type table keeps another until the
// runtime's teardown); the plugin driver keeps it in g_logger_type. On failure *out is null and
// the result is the registration's. Once per process, before any logger exists, on one thread.
[[nodiscard]] Status CreateLoggerType(TypeObject** out);

// CreateLoggerType into g_logger_type with no reference kept beside the table's: for programs
// that use loggers without the plugin driver (tests, benchmarks).
[[nodiscard]] Status RegisterLoggerType();

// Creates a Logger whose ring holds at least size bytes, bound as writer and reader side in the
// current process. *out receives the body; the caller owns its one strong reference. Failures:
// StatusOverflow (size of 0xFFFFFFF0 or more), the object's creation, or the platform's status
// of the section, view, event or duplication step that failed.
[[nodiscard]] Status CreateLogger(void** out, uint32_t size);

// The destroy callback of "Logger": closes and unmaps what the prefix holds.
void DestroyLogger(void* body);

// The prefix of a Logger object after the header checks (fast-fail 50 for a damaged header, 8
// for a type index beyond the table), or null when body is an object of another type: an object
// of another kind is never read as a logger.
LoggerPrefix* CheckedLoggerPrefix(void* body);

// The writer lock inside a prefix, as the runtime's lock type.
inline RwLock* WriterLockOf(LoggerPrefix* logger) {
  static_assert(sizeof(RwLock) == sizeof(logger->writer_lock));
  static_assert(alignof(RwLock) == alignof(decltype(logger->writer_lock)));
  return reinterpret_cast<RwLock*>(&logger->writer_lock);
}

// The Logger body whose prefix this is.
void* LoggerBodyOf(LoggerPrefix* logger);

}  // namespace ry
