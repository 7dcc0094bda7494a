#include "plugins/host_log.h"

#include <cstdarg>

#include "logring/log_writer.h"

namespace ry {

void WriteHostLogLine(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogRecordV(nullptr, 0, level, 0, nullptr, 0, format, args);
  va_end(args);
}

}  // namespace ry
