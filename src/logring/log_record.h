// Log records: the self-contained block a log write produces (plugin-api/ry_log.h), built in
// pointer form, packed into offset form for rings and callbacks, and unpacked again into a
// caller's buffer.
//
// The three operations touch only the blocks they are given: no shared state, any thread. They
// report through their status only (no trace points). BuildLogRecord hands its caller a block of
// the allocator (tag kLogRecordTag) to free with FreeMemory. On failure PackLogRecord leaves the
// record as it was; UnpackLogRecord leaves the destination zero-filled or holding what it copied
// before the failing span check (see each function).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "plugin-api/ry_log.h"
#include "runtime/alloc_tag.h"

namespace ry {

using LogRecord = RyLogRecord;
using LogRecordInfo = RyLogRecordInfo;
using LogRecordCallback = RyLogRecordCallback;

inline constexpr uint32_t kLogRecordFormat = RY_LOG_RECORD_FORMAT;
inline constexpr uint32_t kLogRecordHeaderSize = RY_LOG_RECORD_HEADER_SIZE;
inline constexpr uint32_t kLogRecordInfoSize = RY_LOG_RECORD_INFO_SIZE;
inline constexpr uint32_t kLogRecordOffsetForm = RY_LOG_RECORD_OFFSET_FORM;
inline constexpr uint32_t kLogRecordHeaderOnly = RY_LOG_RECORD_HEADER_ONLY;
inline constexpr uint32_t kLogRecordCallerFlags = RY_LOG_RECORD_CALLER_FLAGS;
inline constexpr uint32_t kUnpackHeaderOnly = RY_LOG_UNPACK_HEADER_ONLY;

// Builds a record from info: the header fields that info carries, its five texts copied into the
// string area in the order message, plugin name, plugin version, source text, thread name, each
// followed by a zero byte, then packed. info's header-size field is not used (the record's is
// kLogRecordInfoSize). On success *record receives the block and *size its size (168 plus the
// five lengths plus 5). On failure both are null/0 and the result is StatusOverflow (the size
// passes 0xFFFFFFFF), StatusOutOfMemory, or the packing's status (flags bit 31 set in info).
[[nodiscard]] Status BuildLogRecord(const LogRecordInfo* info, LogRecord** record, uint32_t* size);

// The two halves of BuildLogRecord, for a caller that builds into a block of its own (the
// writer, on its stack). LogRecordSize: the size the record of info takes, or StatusOverflow
// (*size 0). BuildLogRecordInto: lays the record out in block, which holds size bytes as
// LogRecordSize gave them, in offset form; StatusInvalidArgument, as packing gives it, when
// info's flags have the offset-form bit set (block then undefined).
[[nodiscard]] Status LogRecordSize(const LogRecordInfo* info, uint32_t* size);
[[nodiscard]] Status BuildLogRecordInto(const LogRecordInfo* info, void* block, uint32_t size);

// Turns a pointer-form record of size bytes into the offset form in place. Checks, in order:
// StatusOutOfRange (size below 4), StatusUnsupported (format not 0), StatusOutOfRange (size
// below 168), StatusInvalidArgument (already in offset form), StatusOutOfRange (a span that does
// not start inside the record or ends past it). The record changes only on success.
[[nodiscard]] Status PackLogRecord(LogRecord* record, uint32_t size);

// Checks the offset-form record source (source_size bytes) and copies it into destination
// (destination_size bytes) in pointer form. With options bit 30 (kUnpackHeaderOnly) only the
// header is copied (at most min(8 + header size, source size, destination size) bytes) and the
// spans point into source; otherwise the whole record is copied and the spans point into
// destination. Results: StatusOutOfRange (source below 4 bytes), StatusUnsupported (format not
// 0; the destination untouched); from here on the destination is first zero-filled:
// StatusOutOfRange (source below 168 bytes), StatusInvalidArgument (not in offset form),
// StatusBufferTooSmall (destination below 168 bytes for a header copy, below source_size for a
// whole copy), StatusOutOfRange (a span outside the record; the copy stays as made).
// source and destination must not overlap.
[[nodiscard]] Status UnpackLogRecord(const LogRecord* source, uint32_t source_size,
                                     LogRecord* destination, uint32_t destination_size,
                                     uint32_t options);

}  // namespace ry
