#include "tools/rytrace/trace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/trace_session.h"
#include "tools/rytrace/input_file.h"

namespace rytrace {
namespace {

// Loops because write may take only part: of 48 bytes it may take 20, and the next round offers
// the other 28. On failure errno is set for the caller, and a write of zero bytes counts as EIO,
// so the error is never 0.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// The bytes being read: all of them in memory, or a window onto a descriptor that holds at most
// one largest record and one read's worth more.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), end_(size) {}
  // data_ points into buffer_, which must therefore never be resized afterwards.
  Input(int fd, std::function<bool(uint64_t)> wait_for_more)
      : fd_(fd), buffer_(kBufferSize), wait_for_more_(std::move(wait_for_more)) {
    data_ = buffer_.data();
  }

  // Makes at least n bytes (n <= platform::kTraceMaxRecordSize) from the position on
  // available, or all that is left when the input ends sooner. False on a read error.
  bool Fill(size_t n, std::string* error) {
    // Memory input has no descriptor and is complete from the start, so true does not promise n
    // bytes; callers compare available() themselves.
    if (fd_ < 0 || available() >= n) return true;
    // Moving the unread bytes to the front leaves room for at least 64 KiB, as end_ < n <=
    // kTraceMaxRecordSize in the loop below. Without room, read would be asked for 0 bytes and its
    // 0 taken for the end. Pointers got from at() are stale after this.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, available());
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ < n && !ended_) {
      ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *error =
            "read failed at byte " + std::to_string(offset_ + end_) + ": " + std::strerror(errno);
        return false;
      }
      if (got == 0) {
        // Following: wait for the writer, unless told to stop.
        if (wait_for_more_ && wait_for_more_(offset_ + end_ - begin_)) continue;
        ended_ = true;
        // Reached with a callback set only when it returned false, so having one means the follow
        // was stopped.
        stopped_ = static_cast<bool>(wait_for_more_);
      }
      end_ += static_cast<size_t>(got);
    }
    return true;
  }

  size_t available() const { return end_ - begin_; }
  // Whether the input ended because following it was stopped.
  bool stopped() const { return stopped_; }
  const uint8_t* at() const { return data_ + begin_; }
  uint64_t offset() const { return offset_; }  // of at() in the file
  void Consume(size_t n) {
    begin_ += n;
    offset_ += n;
  }

 private:
  static constexpr size_t kBufferSize = platform::kTraceMaxRecordSize + (64u << 10);

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  const uint8_t* data_ = nullptr;
  // Unread bytes are [begin_, end_) of data_; offset_ is the file position of begin_ and stays the
  // same when Fill moves them.
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t offset_ = 0;
  // Once set, Fill neither reads nor calls wait_for_more_ again.
  bool ended_ = false;
  std::function<bool(uint64_t)> wait_for_more_;
  bool stopped_ = false;
};

bool Read(Input& in, const RecordHandler& handler, std::string* error, const ReadOptions& options) {
  // Asks only for the 16 bytes both versions share; waiting for 48 would hold up following a
  // version 1 file that has no records yet.
  if (!in.Fill(kTraceFileHeaderSize1, error)) return false;
  const uint8_t* data = in.at();
  size_t size = in.available();
  if (size < kTraceFileHeaderSize1) {
    // Stopped before the header was whole: fewer than 8 bytes pass unchecked, 8 to 15 must start
    // with the magic. Success then comes without on_header having been called.
    if (in.stopped() && (size < 8 || std::memcmp(data, kTraceFileMagic, 8) == 0)) return true;
    *error = size >= 8 && std::memcmp(data, kTraceFileMagic, 8) == 0
                 ? "truncated: the file ends inside its header"
                 : "not a trace file (too short for the header)";
    return false;
  }
  if (std::memcmp(data, kTraceFileMagic, 8) != 0) {
    *error = "not a trace file (bad magic)";
    return false;
  }
  TraceFileHeader header_info;
  uint32_t header_size;
  std::memcpy(&header_info.version, data + 8, 4);
  std::memcpy(&header_size, data + 12, 4);
  if (header_info.version != kTraceFileVersion && header_info.version != kTraceFileVersion1) {
    *error = "unsupported trace file version " + std::to_string(header_info.version);
    return false;
  }
  uint32_t expected =
      header_info.version == kTraceFileVersion ? kTraceFileHeaderSize : kTraceFileHeaderSize1;
  if (header_size != expected) {
    *error = "bad header size " + std::to_string(header_size);
    return false;
  }
  if (!in.Fill(header_size, error)) return false;
  if (in.available() < header_size) {
    if (in.stopped()) return true;
    *error = "truncated: the file ends inside its header";
    return false;
  }
  if (header_info.version == kTraceFileVersion) {
    std::memcpy(header_info.catalogue_hash.data(), in.at() + kTraceFileHeaderSize1,
                kCatalogueHashSize);
    header_info.has_catalogue_hash = header_info.catalogue_hash != CatalogueHash{};
  }
  in.Consume(header_size);
  if (options.on_header) options.on_header(header_info);
  for (;;) {
    if (!in.Fill(sizeof(platform::TraceRecordHeader), error)) return false;
    size_t left = in.available();
    // The input ended exactly between two records, the only end that is clean without a stop.
    if (left == 0) return true;
    // Built only for an error: the loop allocates nothing per record.
    auto where = [&in] { return "record at byte " + std::to_string(in.offset()); };
    if (left < sizeof(platform::TraceRecordHeader)) {
      if (in.stopped()) return true;
      *error = "truncated: " + std::to_string(left) + " byte(s) at byte " +
               std::to_string(in.offset()) + " are not a whole record header";
      return false;
    }
    platform::TraceRecordHeader header;
    // Copied out because a record may start at any byte offset, aligned or not.
    std::memcpy(&header, in.at(), sizeof header);
    // The lower bound keeps the loop moving, since a size of 0 would consume nothing and repeat
    // forever; the upper one keeps the next Fill within what the buffer can hold.
    if (header.size < sizeof header || header.size > platform::kTraceMaxRecordSize) {
      *error = where() + " claims an impossible size of " + std::to_string(header.size) + " bytes";
      return false;
    }
    if (!in.Fill(header.size, error)) return false;
    // Fill may have read more, so the count is taken again. A record of 120 bytes with 100 left is
    // an error, unless following was stopped.
    left = in.available();
    if (header.size > left) {
      if (in.stopped()) return true;
      *error = "truncated: " + where() + " needs " + std::to_string(header.size) +
               " bytes, the file has " + std::to_string(left) + " left";
      return false;
    }
    // Taken after the last Fill for this record, so it stays valid through the handler call;
    // Consume moves only the position.
    const uint8_t* record = in.at();
    if (header.type == platform::kTraceRecordMessage) {
      platform::TraceMessageView view;
      std::string why;
      if (!platform::ParseTraceMessage(record, header.size, &view, &why)) {
        *error = where() + ": " + why;
        return false;
      }
    } else if (header.type == platform::kTraceRecordLost) {
      if (header.size != sizeof(platform::TraceLostRecord)) {
        *error = where() + ": a lost record of " + std::to_string(header.size) + " bytes";
        return false;
      }
    } else {
      *error = where() + " has unknown type " + std::to_string(header.type);
      return false;
    }
    handler(record, header.size);
    in.Consume(header.size);
  }
}

}  // namespace

// An error has nowhere to go here; callers who need to know whether all was written call Close
// themselves.
TraceFileWriter::~TraceFileWriter() {
  std::string ignored;
  Close(&ignored);
}

bool TraceFileWriter::Open(const std::string& path, bool replace,
                           const CatalogueHash& catalogue_hash, std::string* error) {
  // O_EXCL makes the existence check and the creation one step, so a file appearing in between is
  // not overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0644);
  if (fd < 0) {
    *error = errno == EEXIST ? path + " already exists; give --force to replace it"
                             : "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[kTraceFileHeaderSize];
  std::memcpy(header, kTraceFileMagic, 8);
  std::memcpy(header + 8, &kTraceFileVersion, 4);
  std::memcpy(header + 12, &kTraceFileHeaderSize, 4);
  std::memcpy(header + kTraceFileHeaderSize1, catalogue_hash.data(), kCatalogueHashSize);
  if (!WriteAll(fd, header, sizeof header)) {
    *error = "writing " + path + " failed: " + std::strerror(errno);
    close(fd);
    return false;
  }
  // Set only once the header is written, so a failed Open leaves the members as they were.
  fd_ = fd;
  path_ = path;
  write_error_ = 0;
  return true;
}

bool TraceFileWriter::Write(const uint8_t* record, size_t size) {
  // A failed write may have left part of a record in the file; anything appended after it would be
  // read as the rest of that record.
  if (fd_ < 0 || write_error_ != 0) return false;
  if (WriteAll(fd_, record, size)) return true;
  write_error_ = errno;
  return false;
}

bool TraceFileWriter::Close(std::string* error) {
  if (fd_ < 0) return true;
  // A write error takes precedence over one from close, being the earlier cause. It is reported
  // once: a second Close finds no descriptor and returns true.
  int problem = write_error_;
  if (close(fd_) != 0 && problem == 0) problem = errno;
  fd_ = -1;
  if (problem != 0) *error = "writing " + path_ + " failed: " + std::strerror(problem);
  return problem == 0;
}

bool ReadTraceData(const uint8_t* data, size_t size, const RecordHandler& handler,
                   std::string* error, const ReadOptions& options) {
  // wait_for_more is not passed on, so bytes that end inside a record are always an error here.
  Input in(data, size);
  return Read(in, handler, error, options);
}

// Leaves fd open; closing it is up to the caller.
bool ReadTraceStream(int fd, const RecordHandler& handler, std::string* error,
                     const ReadOptions& options) {
  Input in(fd, options.wait_for_more);
  return Read(in, handler, error, options);
}

bool ReadTraceFile(const std::string& path, const RecordHandler& handler, std::string* error,
                   const ReadOptions& options) {
  int fd = OpenRegularFile(path, error);
  if (fd < 0) return false;
  bool ok = ReadTraceStream(fd, handler, error, options);
  close(fd);
  return ok;
}

}  // namespace rytrace
