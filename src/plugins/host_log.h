// The host's own log lines about plugins ("Loaded %ls plugin (%hs)", "Failed to load %ls plugin:
// 0x%016llX", "Unloaded %hs plugin"; a module refused for its signature adds the reason in
// parentheses to the failure's line, as " (%hs)"): log records with no plugin, category 0, flags 0,
// no source and source number 0, written to every logger attached to the host's list of loggers.
// With none attached a line reaches nobody and its format is not evaluated.
//
// Any thread; called with no host lock held.
#pragma once

#include <cstdint>

namespace ry {

inline constexpr uint32_t kLogLevelError = 2;
inline constexpr uint32_t kLogLevelInformation = 4;

// Writes one host log line at level with the 8-bit printf-style format and its arguments.
void WriteHostLogLine(uint32_t level, const char* format, ...);

}  // namespace ry
