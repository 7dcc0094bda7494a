/*
 * Forwards each call with its arguments in the same order, dropping only the leading pointer, and
 * hands results back untouched, so argument checks, blocking and failure reporting are those of
 * the operation called.
 */
#include "logring/logring_slots.h"

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "logring/logger.h"

namespace ry {

Status CreateLoggerSlot(void*, void** out, uint32_t size) {
  return CreateLogger(out, size);
}

Status AttachLoggerSlot(void*, void* logger) {
  return AttachLogger(logger);
}

void DetachLoggerSlot(void*, void* logger) {
  DetachLogger(logger);
}

uint32_t WaitForLogRecordsSlot(void*, void* logger, platform::Handle second, uint64_t timeout) {
  return WaitForLogRecords(logger, second, timeout);
}

uint32_t ReadLogRecordsSlot(void*, void* logger, LogRecordCallback callback, void* user) {
  return ReadLogRecords(logger, callback, user);
}

}  // namespace ry
