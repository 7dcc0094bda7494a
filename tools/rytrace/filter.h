// Which records rytrace shows: by level, component and process (--level, --component, --pid).
// Filters apply to what is shown; a trace file keeps every record. A message the catalogue does
// not know has no level or component to judge: it is shown whatever the level and component
// filters say, since hiding it could hide the very error that is looked for.
// A value type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/trace_session.h"
#include "tools/rytrace/formatter.h"

namespace rytrace {

struct Filter {
  uint8_t max_level = 0;                // 0: every level
  std::vector<std::string> components;  // empty: every component
  std::vector<uint32_t> pids;           // empty: every process

  bool AdmitsProcess(uint32_t pid) const;
  // message and its text as DescribeMessage gives it.
  bool Admits(const platform::TraceMessageView& message, const MessageText& text) const;
};

// Adds the names of "a,b,c" to filter->components; false when one is empty.
bool AddComponents(const std::string& list, Filter* filter);
// Adds the process ids of "12,34" to filter->pids; false when one is not a number above 0.
bool AddPids(const std::string& list, Filter* filter);

}  // namespace rytrace
