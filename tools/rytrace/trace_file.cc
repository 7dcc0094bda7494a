#include "tools/rytrace/trace_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/trace_session.h"

namespace rytrace {

TraceFileWriter::~TraceFileWriter() {
  std::string ignored;
  Close(&ignored);
}

bool TraceFileWriter::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  uint8_t header[kTraceFileHeaderSize];
  std::memcpy(header, kTraceFileMagic, 8);
  std::memcpy(header + 8, &kTraceFileVersion, 4);
  std::memcpy(header + 12, &kTraceFileHeaderSize, 4);
  failed_ = std::fwrite(header, sizeof header, 1, file_) != 1;
  return true;
}

bool TraceFileWriter::Write(const uint8_t* record, size_t size) {
  if (file_ == nullptr) return false;
  if (std::fwrite(record, 1, size, file_) != size) failed_ = true;
  return !failed_;
}

bool TraceFileWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  bool ok = !failed_ && std::fflush(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) *error = "writing " + path_ + " failed: " + std::strerror(errno);
  return ok;
}

bool ReadTraceData(const uint8_t* data, size_t size, const RecordHandler& handler,
                   std::string* error) {
  if (size < kTraceFileHeaderSize) {
    *error = size >= 8 && std::memcmp(data, kTraceFileMagic, 8) == 0
                 ? "truncated: the file ends inside its header"
                 : "not a trace file (too short for the header)";
    return false;
  }
  if (std::memcmp(data, kTraceFileMagic, 8) != 0) {
    *error = "not a trace file (bad magic)";
    return false;
  }
  uint32_t version, header_size;
  std::memcpy(&version, data + 8, 4);
  std::memcpy(&header_size, data + 12, 4);
  if (version != kTraceFileVersion) {
    *error = "unsupported trace file version " + std::to_string(version);
    return false;
  }
  if (header_size != kTraceFileHeaderSize) {
    *error = "bad header size " + std::to_string(header_size);
    return false;
  }
  size_t at = header_size;
  while (at < size) {
    size_t left = size - at;
    std::string where = "record at byte " + std::to_string(at);
    if (left < sizeof(platform::TraceRecordHeader)) {
      *error = "truncated: " + std::to_string(left) + " byte(s) at byte " + std::to_string(at) +
               " are not a whole record header";
      return false;
    }
    platform::TraceRecordHeader header;
    std::memcpy(&header, data + at, sizeof header);
    if (header.size < sizeof header || header.size > platform::kTraceMaxRecordSize) {
      *error = where + " claims an impossible size of " + std::to_string(header.size) + " bytes";
      return false;
    }
    if (header.size > left) {
      *error = "truncated: " + where + " needs " + std::to_string(header.size) +
               " bytes, the file has " + std::to_string(left) + " left";
      return false;
    }
    const uint8_t* record = data + at;
    if (header.type == platform::kTraceRecordMessage) {
      platform::TraceMessageView view;
      std::string why;
      if (!platform::ParseTraceMessage(record, header.size, &view, &why)) {
        *error = where + ": " + why;
        return false;
      }
    } else if (header.type == platform::kTraceRecordLost) {
      if (header.size != sizeof(platform::TraceLostRecord)) {
        *error = where + ": a lost record of " + std::to_string(header.size) + " bytes";
        return false;
      }
    } else {
      *error = where + " has unknown type " + std::to_string(header.type);
      return false;
    }
    handler(record, header.size);
    at += header.size;
  }
  return true;
}

bool ReadTraceFile(const std::string& path, const RecordHandler& handler, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadTraceData(data.data(), data.size(), handler, error);
}

}  // namespace rytrace
