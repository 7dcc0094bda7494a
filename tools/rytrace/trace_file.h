// Trace files: a header, then the records a session handed over, each prefixed by its length.
//
//   header   8 bytes magic "RYTRACE\0", u32 version (2), u32 header size (48), then the SHA-256
//            of the catalogue the file's messages need (32 bytes, zero when unknown); version 1
//            files (header size 16, no hash) are read too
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

#include "tools/rytrace/catalogue.h"

namespace rytrace {

inline constexpr char kTraceFileMagic[8] = {'R', 'Y', 'T', 'R', 'A', 'C', 'E', '\0'};
inline constexpr uint32_t kTraceFileVersion = 2;
inline constexpr uint32_t kTraceFileHeaderSize = 48;
// The first version, still read: its header ends after the header size.
inline constexpr uint32_t kTraceFileVersion1 = 1;
inline constexpr uint32_t kTraceFileHeaderSize1 = 16;

// What a file's header says.
struct TraceFileHeader {
  uint32_t version = 0;
  bool has_catalogue_hash = false;  // version 2 and the hash is not zero
  CatalogueHash catalogue_hash{};
};

class TraceFileWriter {
 public:
  TraceFileWriter() = default;
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  // Creates path and writes the header, recording catalogue_hash (zero: unknown). An existing
  // path is refused ("PATH already exists; give --force to replace it") unless replace, which
  // truncates it. False with the reason; nothing is open then.
  bool Open(const std::string& path, bool replace, const CatalogueHash& catalogue_hash,
            std::string* error);
  bool Open(const std::string& path, bool replace, std::string* error) {
    return Open(path, replace, CatalogueHash{}, error);
  }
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

struct ReadOptions {
  // Called once the header has been checked, before the first record.
  std::function<void(const TraceFileHeader&)> on_header;
  // Streams only. Following a growing file: called each time the reader has come to the end of
  // what was written (bytes_read so far), to wait for more. True to read on, false to stop;
  // stopping in the middle of a record that is still being written is no error then.
  std::function<bool(uint64_t bytes_read)> wait_for_more;
};

// Hands every record of a trace file's bytes to handler, in order; the record is valid only
// during the call. Stops at the first record that is cut short or malformed: false, with the
// reason and the byte offset in *error; the records before it have been handed over.
bool ReadTraceData(const uint8_t* data, size_t size, const RecordHandler& handler,
                   std::string* error, const ReadOptions& options = {});
// As ReadTraceData, reading fd (from where it stands) to its end; a read error is a failure too.
bool ReadTraceStream(int fd, const RecordHandler& handler, std::string* error,
                     const ReadOptions& options = {});
// Opens path (a regular file only, see input_file.h) and reads it as ReadTraceStream. *error
// holds the cause without the path.
bool ReadTraceFile(const std::string& path, const RecordHandler& handler, std::string* error,
                   const ReadOptions& options = {});

}  // namespace rytrace
