// Exporting a trace file for timeline viewers: the Chrome trace-event JSON format, and the Common
// Trace Format (CTF 1.8).
//
// Both take the records of a trace file as a session handed them over, put the messages in time
// order (a lost record takes the time of the message before it in the file), and write:
//
// Chrome JSON  {"traceEvents":[...],"displayTimeUnit":"ns","otherData":{...}}: a process_name and
//              a thread_name metadata event per process and thread (so each has its track), an
//              instant event ("ph":"i", thread scope) per message, named by its text, with its
//              level, component, number and arguments in "args", and a counter ("ph":"C",
//              "lost messages") per process that rises at each lost record. "ts" counts
//              microseconds from the first message; otherData.origin gives that time (UTC).
// CTF          DIR/metadata (TSDL text) and DIR/stream (one stream, packets of little-endian
//              records): an event class per catalogue entry, named "component:number", with
//              its level as the log level and the fields "text" and arg1, arg2... in the
//              entry's kinds (integers as integers, the rest as UTF-8 strings); "unknown" for a
//              message the catalogue does not know (its GUID, number and arguments in hex);
//              "lost" for a lost record. Every event has the context {pid, tid}; the clock is
//              nanoseconds since 1970.
//
// Not thread-safe: one export at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/formatter.h"

namespace rytrace {

// One record of a trace file, as the exports need it.
struct ExportItem {
  bool lost = false;
  uint64_t timestamp = 0;  // nanoseconds since 1970
  uint32_t pid = 0;
  uint32_t tid = 0;
  // A message:
  platform::Guid guid{};
  uint16_t number = 0;
  const CatalogueEntry* entry = nullptr;  // null when the catalogue does not know it
  MessageText text;
  std::vector<ArgumentValue> values;  // entry: its arguments
  // A lost record:
  uint64_t count = 0;
};

class TraceExport {
 public:
  explicit TraceExport(const Catalogue* catalogue) : catalogue_(catalogue) {}

  // Takes one record (a message or a lost record) as a trace file's reader hands it over.
  void Add(const uint8_t* record, size_t size);

  // Writes the items in time order. False with the reason; replace lets an existing FILE (or
  // DIR's metadata and stream) be replaced, otherwise they are refused. DIR is made when it
  // does not exist.
  bool WriteChrome(const std::string& path, bool replace, std::string* error);
  bool WriteCtf(const std::string& folder, bool replace, std::string* error);

  const std::vector<ExportItem>& items() const { return items_; }

 private:
  void Sort();

  const Catalogue* catalogue_;
  std::vector<ExportItem> items_;
  bool sorted_ = false;
  uint64_t last_timestamp_ = 0;
};

}  // namespace rytrace
