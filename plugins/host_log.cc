#include "plugins/host_log.h"

#include <cstdarg>

namespace ry {

// The log rings are not part of this build: no logger can be attached, so a line has nobody to
// reach. This is the one place the lines go through; the log-record writer takes over here.
void WriteHostLogLine(uint32_t level, const char* format, ...) {
  (void)level;
  (void)format;
}

}  // namespace ry
