// Trace files as `rytrace format` reads them. The input is a trace file: read from memory and
// streamed from a file descriptor, it gives the same records and the same verdict (the stream
// reads in bounded memory, in pieces of its own choosing); every record handed over lies inside
// the file and has the size its header says; and every record is shown, with the build's
// catalogue, as text lines and JSON lines that hold no control character and only UTF-8.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/rytrace_fuzz_support.h"
#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/trace_file.h"

namespace {

rytrace::Catalogue g_catalogue;
int g_file = -1;

struct Reading {
  bool ok = false;
  bool header_seen = false;
  rytrace::TraceFileHeader header;
  std::vector<std::vector<uint8_t>> records;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  g_file = memfd_create("trace_file_fuzz", MFD_CLOEXEC);
  if (!g_catalogue.Load(RY_FUZZ_CATALOGUE, &error) || g_file < 0) {
    std::fprintf(stderr, "trace_file_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reading memory;
  std::string memory_error;
  rytrace::ReadOptions options;
  options.on_header = [&](const rytrace::TraceFileHeader& header) {
    RY_FUZZ_CHECK(!memory.header_seen && memory.records.empty());
    RY_FUZZ_CHECK(header.version == 1 || header.version == 2);
    memory.header_seen = true;
    memory.header = header;
  };
  memory.ok = rytrace::ReadTraceData(
      data, size,
      [&](const uint8_t* record, size_t record_size) {
        RY_FUZZ_CHECK(memory.header_seen);
        RY_FUZZ_CHECK(record >= data && record + record_size <= data + size);
        uint32_t stated;
        RY_FUZZ_CHECK(record_size >= sizeof stated);
        std::memcpy(&stated, record, sizeof stated);
        RY_FUZZ_CHECK(stated == record_size);
        memory.records.emplace_back(record, record + record_size);
        ry_fuzz::ShowRecord(&g_catalogue, record, record_size);
      },
      &memory_error, options);
  RY_FUZZ_CHECK(memory.ok == memory_error.empty());

  // The same bytes as a stream.
  RY_FUZZ_CHECK(ftruncate(g_file, 0) == 0 && lseek(g_file, 0, SEEK_SET) == 0);
  RY_FUZZ_CHECK(size == 0 || write(g_file, data, size) == static_cast<ssize_t>(size));
  RY_FUZZ_CHECK(lseek(g_file, 0, SEEK_SET) == 0);
  Reading stream;
  std::string stream_error;
  rytrace::ReadOptions stream_options;
  stream_options.on_header = [&](const rytrace::TraceFileHeader& header) {
    stream.header_seen = true;
    stream.header = header;
  };
  size_t index = 0;
  stream.ok = rytrace::ReadTraceStream(
      g_file,
      [&](const uint8_t* record, size_t record_size) {
        RY_FUZZ_CHECK(index < memory.records.size());
        RY_FUZZ_CHECK(memory.records[index] == std::vector<uint8_t>(record, record + record_size));
        ++index;
      },
      &stream_error, stream_options);
  RY_FUZZ_CHECK(stream.ok == memory.ok && stream_error == memory_error);
  RY_FUZZ_CHECK(index == memory.records.size());
  RY_FUZZ_CHECK(stream.header_seen == memory.header_seen);
  if (stream.header_seen)
    RY_FUZZ_CHECK(stream.header.version == memory.header.version &&
                  stream.header.has_catalogue_hash == memory.header.has_catalogue_hash &&
                  stream.header.catalogue_hash == memory.header.catalogue_hash);
  return 0;
}
