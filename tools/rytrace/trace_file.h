// Trace files: a header, then the records a session handed over, each prefixed by its length.
//
//   header   8 bytes magic "RYTRACE\0", u32 version (1), u32 header size (16)
//   records  platform::TraceRecordHeader {u32 size, u16 type, u16 argument count} and the rest of
//            the record; size counts the whole record
//
// All little-endian. The reader checks every length against what is left of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace rytrace {

inline constexpr char kTraceFileMagic[8] = {'R', 'Y', 'T', 'R', 'A', 'C', 'E', '\0'};
inline constexpr uint32_t kTraceFileVersion = 1;
inline constexpr uint32_t kTraceFileHeaderSize = 16;

class TraceFileWriter {
 public:
  ~TraceFileWriter();
  // Creates (or truncates) path and writes the header; false with the reason.
  bool Open(const std::string& path, std::string* error);
  // Appends one record as the session handed it over.
  bool Write(const uint8_t* record, size_t size);
  // Flushes and closes; false (with the reason) when anything could not be written.
  bool Close(std::string* error);

 private:
  FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

using RecordHandler = std::function<void(const uint8_t* record, size_t size)>;

// Hands every record of a trace file's bytes to handler, in order. Stops at the first record that
// is cut short or malformed: false, with the reason and the byte offset in *error; the records
// before it have been handed over.
bool ReadTraceData(const uint8_t* data, size_t size, const RecordHandler& handler,
                   std::string* error);
bool ReadTraceFile(const std::string& path, const RecordHandler& handler, std::string* error);

}  // namespace rytrace
