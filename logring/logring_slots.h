// The log-ring operations in the shape of their host-operation table slots: the caller's context
// value first where the slot takes one, ignored, then the operation's own arguments unchanged.
// Slots 57 (WriteLogRecordV), 63 (UnpackLogRecord) and 64 (PackLogRecord) take exactly the
// operation's arguments and use the operations themselves.
//
// Same thread contracts and failure states as the operations they call.
#pragma once

#include <cstdint>

#include "logring/log_record.h"
#include "platform/types.h"
#include "status/status.h"

namespace ry {

// Slot 58.
[[nodiscard]] Status CreateLoggerSlot(void* context, void** out, uint32_t size);
// Slot 59.
[[nodiscard]] Status AttachLoggerSlot(void* context, void* logger);
// Slot 60.
void DetachLoggerSlot(void* context, void* logger);
// Slot 61.
uint32_t WaitForLogRecordsSlot(void* context, void* logger, platform::Handle second,
                               uint64_t timeout);
// Slot 62.
uint32_t ReadLogRecordsSlot(void* context, void* logger, LogRecordCallback callback, void* user);

}  // namespace ry
