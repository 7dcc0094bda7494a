// Trace files: a header, then the records a session handed over, each prefixed by its length.
//
//   header   8 bytes magic "RYTRACE\0", u32 version (1), u32 header size (16)
//   records  platform::TraceRecordHeader {u32 size, u16 type, u16 argument count} and the rest of
//            the record; size counts the whole record
//
// All little-endian. The writer hands each record to the file as it gets it, unbuffered, so that
// a writer that is killed leaves every record before the one in flight. The reader checks every
// length against what is left of the file and reads it as a stream, in bounded memory, whatever
// its size. Not thread-safe: one thread per writer or read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rytrace {

inline constexpr char kTraceFileMagic[8] = {'R', 'Y', 'T', 'R', 'A', 'C', 'E', '\0'};
inline constexpr uint32_t kTraceFileVersion = 1;
inline constexpr uint32_t kTraceFileHeaderSize = 16;

class TraceFileWriter {
 public:
  TraceFileWriter() = default;
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  // Creates path and writes the header. An existing path is refused ("PATH already exists; give
  // --force to replace it") unless replace, which truncates it. False with the reason; nothing
  // is open then.
  bool Open(const std::string& path, bool replace, std::string* error);
  // Appends one record with one write to the file. After a failure every later call fails too
  // and Close reports the first failure.
  bool Write(const uint8_t* record, size_t size);
  // Closes; false (with the reason) when anything could not be written.
  bool Close(std::string* error);

 private:
  int fd_ = -1;
  std::string path_;
  int write_error_ = 0;  // errno of the first failed write
};

using RecordHandler = std::function<void(const uint8_t* record, size_t size)>;

// Hands every record of a trace file's bytes to handler, in order; the record is valid only
// during the call. Stops at the first record that is cut short or malformed: false, with the
// reason and the byte offset in *error; the records before it have been handed over.
bool ReadTraceData(const uint8_t* data, size_t size, const RecordHandler& handler,
                   std::string* error);
// As ReadTraceData, reading fd (from where it stands) to its end; a read error is a failure too.
bool ReadTraceStream(int fd, const RecordHandler& handler, std::string* error);
// Opens path (a regular file only, see input_file.h) and reads it as ReadTraceStream. *error
// holds the cause without the path.
bool ReadTraceFile(const std::string& path, const RecordHandler& handler, std::string* error);

}  // namespace rytrace
