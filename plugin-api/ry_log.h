/* Log records and the shared-memory ring of a Logger, as plugins and the host see them.
 *
 * A log record is one self-contained block: a 168-byte header followed by the five texts it
 * describes (message, plugin name, plugin version, source text, thread name). In the offset form
 * (flag RY_LOG_RECORD_OFFSET_FORM set) every span's location is the byte offset of its text from
 * the record's start, so the block stays valid wherever it is copied; that is the form stored in
 * rings and handed to callbacks. In the pointer form the location is the text's address, so a
 * span can be given to the string operations directly. All integers are little-endian.
 *
 * A Logger carries records from any number of writers to one reader through two shared-memory
 * sections: the data section (RyRingHeader, then the ring area of capacity C bytes holding
 * RyRingEntry records) and the control section (RyRingControl). The writer side maps the data
 * section read-write and the control section read-only; the reader side the reverse. Every value
 * read from a ring may have been stored by another party and is checked before it is used. */
#ifndef RY_LOG_H_
#define RY_LOG_H_

#include <stddef.h>
#include <stdint.h>

#include "ry_assert.h"
#include "ry_levels.h"
#include "ry_string_span.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Log records -------------------------------------------------------------------------- */

#define RY_LOG_RECORD_FORMAT 0u        /* the only layout there is */
#define RY_LOG_RECORD_HEADER_SIZE 168u /* the fixed part in front of the texts */
#define RY_LOG_RECORD_INFO_SIZE 160u   /* the header from its header-size field to its end */

/* Flags of a record. Bits 0-29 are the writer's caller's own and are carried unchanged. */
#define RY_LOG_RECORD_OFFSET_FORM 0x80000000u /* spans hold offsets, not addresses */
#define RY_LOG_RECORD_HEADER_ONLY \
  0x40000000u /* an unpacked header whose texts stay in the source */
#define RY_LOG_RECORD_CALLER_FLAGS 0x3FFFFFFFu

/* Options of unpacking: copy only the header, leaving the texts in the source. */
#define RY_LOG_UNPACK_HEADER_ONLY 0x40000000u

/* The header of a log record. In the offset form a span's chars field holds the offset of the
 * text from the record's start (below 2^32) instead of an address. */
typedef struct RyLogRecord {
  uint32_t format;             /* RY_LOG_RECORD_FORMAT */
  uint32_t reserved0;          /* 0 */
  uint32_t header_size;        /* RY_LOG_RECORD_INFO_SIZE: bytes from this field to the texts */
  uint32_t reserved1;          /* 0 */
  uint64_t reserved2;          /* 0 */
  uint64_t time;               /* FILETIME of the write: 100-ns intervals since 1601-01-01 UTC */
  uint32_t category;           /* the caller's, carried unchanged */
  uint32_t level;              /* the caller's severity: RY_LEVEL_* (ry_levels.h) */
  uint32_t flags;              /* RY_LOG_RECORD_* and the caller's bits 0-29 */
  uint32_t reserved3;          /* 0 */
  RyStringSpan message;        /* UTF-8 */
  uint8_t plugin_identity[16]; /* first 16 bytes of the writing plugin's body; 0 for the host */
  RyStringSpan plugin_name;    /* UTF-8 */
  RyStringSpan plugin_version; /* UTF-8 */
  RyStringSpan source;         /* the caller's source text, UTF-8 */
  uint32_t source_number;      /* the caller's number for the source text */
  uint32_t reserved4;          /* 0 */
  uint64_t process_id;         /* of the writer */
  uint64_t thread_id;          /* of the writer */
  RyStringSpan thread_name;    /* of the writing thread, UTF-8 */
} RyLogRecord;

/* What a record is built from: exactly bytes 8 to 167 of a record header, in pointer form. The
 * spans may point anywhere; a span of length 0 may carry a null pointer. */
typedef struct RyLogRecordInfo {
  uint32_t header_size;
  uint32_t reserved1;
  uint64_t reserved2;
  uint64_t time;
  uint32_t category;
  uint32_t level;
  uint32_t flags;
  uint32_t reserved3;
  RyStringSpan message;
  uint8_t plugin_identity[16];
  RyStringSpan plugin_name;
  RyStringSpan plugin_version;
  RyStringSpan source;
  uint32_t source_number;
  uint32_t reserved4;
  uint64_t process_id;
  uint64_t thread_id;
  RyStringSpan thread_name;
} RyLogRecordInfo;

/* The reader's callback: called once per record, on the reader's thread, with a record in offset
 * form that lives only for the call (copy what you keep, for example by unpacking it). Only the
 * low 8 bits of the result count: not 0 stops the drain after this record. */
typedef int32_t (*RyLogRecordCallback)(void* user, const RyLogRecord* record, uint32_t size);

/* ---- The shared ring ---------------------------------------------------------------------- */

#define RY_RING_ENTRY_MAGIC 0x1618033988749894ull

/* State word of a ring entry. */
#define RY_RING_STATE_SIZE_MASK 0x3FFFFFFFull /* payload size S, bits 0-29 */
#define RY_RING_STATE_BUSY (1ull << 30)       /* reserved, payload not complete yet */
#define RY_RING_STATE_DISCARD (1ull << 31)    /* the reader steps over the entry */
#define RY_RING_STATE_WRAP (1ull << 32)       /* no payload: the next entry is at offset 0 */
#define RY_RING_STATE_PADDING_SHIFT 33        /* padding p, bits 33-36 */
#define RY_RING_STATE_PADDING_MASK (0xFull << 33)

/* Offset 0 of the data section. */
typedef struct RyRingHeader {
  uint32_t write_offset;      /* W: where the next entry goes; stored only by writers */
  uint32_t capacity;          /* C: bytes of the ring area, a multiple of 16 */
  uint64_t writer_process_id; /* the process bound as the writer side; 0 while none */
} RyRingHeader;

/* The whole control section. */
typedef struct RyRingControl {
  uint32_t read_offset;       /* R: the next entry to read; stored only by the reader */
  uint32_t reader_busy;       /* 1 while the reader drains */
  uint32_t capacity;          /* C, as in the ring header: the bound both sides trust */
  uint32_t reserved;          /* 0 */
  uint64_t reader_process_id; /* the process bound as the reader side; 0 while none */
} RyRingControl;

/* An entry of the ring area, at an offset that is a multiple of 16; its payload (one record in
 * offset form) follows, then padding up to the next multiple of 16. */
typedef struct RyRingEntry {
  uint64_t state; /* RY_RING_STATE_* */
  uint64_t magic; /* RY_RING_ENTRY_MAGIC, stored before the state word that publishes it */
} RyRingEntry;

/* The writer lock of a Logger: the host's reader/writer lock (a lock word, the exclusive
 * holder's thread id and a count of shared holders). Plugins never touch it. */
typedef struct RyLoggerLock {
  uint64_t lock;
  uint64_t owner;
  uint32_t shared_holders;
  uint32_t reserved;
} RyLoggerLock;

/* The prefix area of a Logger object: the host's private record of the logger. */
typedef struct RyLoggerPrefix {
  struct RyLoggerPrefix* next;         /* link in the host's list of attached loggers */
  struct RyLoggerPrefix* previous;     /* null while not attached */
  uint64_t in_use;                     /* bit 0: being detached; bits 1-63: 2 x writers inside */
  RyLoggerLock writer_lock;            /* serialises the writers' reservations */
  const RyRingControl* writer_control; /* writer side: control section, read-only */
  void* writer_data;                   /* writer side: data section, read-write */
  void* writer_event;                  /* writer side: the event handle */
  RyRingControl* reader_control;       /* reader side: control section, read-write */
  const void* reader_data;             /* reader side: data section, read-only */
  void* reader_event;                  /* reader side: the event handle */
} RyLoggerPrefix;

#define RY_LOGGER_PREFIX_SIZE 96u

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(void*) == 8, "the plugin interface is 64-bit");

RY_STATIC_ASSERT(sizeof(RyLogRecord) == RY_LOG_RECORD_HEADER_SIZE, "RyLogRecord is 168 bytes");
RY_STATIC_ASSERT(offsetof(RyLogRecord, format) == 0, "format at 0");
RY_STATIC_ASSERT(offsetof(RyLogRecord, reserved0) == 4, "reserved0 at 4");
RY_STATIC_ASSERT(offsetof(RyLogRecord, header_size) == 8, "header_size at 8");
RY_STATIC_ASSERT(offsetof(RyLogRecord, reserved1) == 12, "reserved1 at 12");
RY_STATIC_ASSERT(offsetof(RyLogRecord, reserved2) == 16, "reserved2 at 16");
RY_STATIC_ASSERT(offsetof(RyLogRecord, time) == 24, "time at 24");
RY_STATIC_ASSERT(offsetof(RyLogRecord, category) == 32, "category at 32");
RY_STATIC_ASSERT(offsetof(RyLogRecord, level) == 36, "level at 36");
RY_STATIC_ASSERT(offsetof(RyLogRecord, flags) == 40, "flags at 40");
RY_STATIC_ASSERT(offsetof(RyLogRecord, reserved3) == 44, "reserved3 at 44");
RY_STATIC_ASSERT(offsetof(RyLogRecord, message) == 48, "message at 48");
RY_STATIC_ASSERT(offsetof(RyLogRecord, plugin_identity) == 64, "plugin_identity at 64");
RY_STATIC_ASSERT(offsetof(RyLogRecord, plugin_name) == 80, "plugin_name at 80");
RY_STATIC_ASSERT(offsetof(RyLogRecord, plugin_version) == 96, "plugin_version at 96");
RY_STATIC_ASSERT(offsetof(RyLogRecord, source) == 112, "source at 112");
RY_STATIC_ASSERT(offsetof(RyLogRecord, source_number) == 128, "source_number at 128");
RY_STATIC_ASSERT(offsetof(RyLogRecord, reserved4) == 132, "reserved4 at 132");
RY_STATIC_ASSERT(offsetof(RyLogRecord, process_id) == 136, "process_id at 136");
RY_STATIC_ASSERT(offsetof(RyLogRecord, thread_id) == 144, "thread_id at 144");
RY_STATIC_ASSERT(offsetof(RyLogRecord, thread_name) == 152, "thread_name at 152");

/* The info is the record header from its header-size field on, field for field. */
RY_STATIC_ASSERT(sizeof(RyLogRecordInfo) == RY_LOG_RECORD_INFO_SIZE,
                 "RyLogRecordInfo is 160 bytes");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, header_size) == 0, "info header_size at 0");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, time) == 16, "info time at 16");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, category) == 24, "info category at 24");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, level) == 28, "info level at 28");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, flags) == 32, "info flags at 32");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, message) == 40, "info message at 40");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, plugin_identity) == 56, "info plugin_identity at 56");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, plugin_name) == 72, "info plugin_name at 72");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, plugin_version) == 88, "info plugin_version at 88");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, source) == 104, "info source at 104");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, source_number) == 120, "info source_number at 120");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, process_id) == 128, "info process_id at 128");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, thread_id) == 136, "info thread_id at 136");
RY_STATIC_ASSERT(offsetof(RyLogRecordInfo, thread_name) == 144, "info thread_name at 144");

RY_STATIC_ASSERT(sizeof(RyRingHeader) == 16, "RyRingHeader is 16 bytes");
RY_STATIC_ASSERT(offsetof(RyRingHeader, write_offset) == 0, "write_offset at 0");
RY_STATIC_ASSERT(offsetof(RyRingHeader, capacity) == 4, "header capacity at 4");
RY_STATIC_ASSERT(offsetof(RyRingHeader, writer_process_id) == 8, "writer_process_id at 8");

RY_STATIC_ASSERT(sizeof(RyRingControl) == 24, "RyRingControl is 24 bytes");
RY_STATIC_ASSERT(offsetof(RyRingControl, read_offset) == 0, "read_offset at 0");
RY_STATIC_ASSERT(offsetof(RyRingControl, reader_busy) == 4, "reader_busy at 4");
RY_STATIC_ASSERT(offsetof(RyRingControl, capacity) == 8, "control capacity at 8");
RY_STATIC_ASSERT(offsetof(RyRingControl, reserved) == 12, "control reserved at 12");
RY_STATIC_ASSERT(offsetof(RyRingControl, reader_process_id) == 16, "reader_process_id at 16");

RY_STATIC_ASSERT(sizeof(RyRingEntry) == 16, "RyRingEntry is 16 bytes before its payload");
RY_STATIC_ASSERT(offsetof(RyRingEntry, state) == 0, "state at 0");
RY_STATIC_ASSERT(offsetof(RyRingEntry, magic) == 8, "magic at 8");

RY_STATIC_ASSERT(sizeof(RyLoggerLock) == 24, "RyLoggerLock is 24 bytes");
RY_STATIC_ASSERT(sizeof(RyLoggerPrefix) == RY_LOGGER_PREFIX_SIZE, "RyLoggerPrefix is 96 bytes");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, next) == 0, "next at 0");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, previous) == 8, "previous at 8");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, in_use) == 16, "in_use at 16");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, writer_lock) == 24, "writer_lock at 24");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, writer_control) == 48, "writer_control at 48");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, writer_data) == 56, "writer_data at 56");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, writer_event) == 64, "writer_event at 64");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, reader_control) == 72, "reader_control at 72");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, reader_data) == 80, "reader_data at 80");
RY_STATIC_ASSERT(offsetof(RyLoggerPrefix, reader_event) == 88, "reader_event at 88");

#endif /* RY_LOG_H_ */
