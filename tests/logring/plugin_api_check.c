/* Compiled as C11: the log-record and ring declarations plugins see are plain C, and a plugin can
 * read a delivered record without calling the host. */
#include <stddef.h>

#include "ry_log.h"

/* The message text of a record in offset form, as a callback finds it. */
const char* ry_check_message_text(const RyLogRecord* record);
const char* ry_check_message_text(const RyLogRecord* record) {
  return (const char*)record + (uintptr_t)record->message.chars;
}

/* A callback written as a plugin would. */
static int32_t Count(void* user, const RyLogRecord* record, uint32_t size) {
  (void)record;
  (void)size;
  ++*(uint32_t*)user;
  return 0;
}
const RyLogRecordCallback ry_check_callback = Count;

_Static_assert(offsetof(RyLogRecord, header_size) + RY_LOG_RECORD_INFO_SIZE ==
                   RY_LOG_RECORD_HEADER_SIZE,
               "the info is the header from its size field on");
_Static_assert(RY_RING_STATE_PADDING_MASK >> RY_RING_STATE_PADDING_SHIFT == 15, "padding 0-15");
