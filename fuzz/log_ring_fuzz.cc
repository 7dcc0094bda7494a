// The reader over a ring whose header, entries, read offset and busy flag are arbitrary bytes, as
// any other party with a view can leave them: it stops where the ring is damaged, never reads
// outside the data view (a page of its own, guarded by ASan), never loops, and hands the callback
// only records whose every span lies inside them.
//   input: bytes 0-7 read offset and busy flag, the rest the data section (zero-filled to a page)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logring/log_reader.h"
#include "logring/logger.h"
#include "runtime/objects.h"
#include "runtime/runtime_lifecycle.h"

namespace {

constexpr uint32_t kDataSize = 4096;
constexpr uint32_t kCapacity = kDataSize - ry::kRingHeaderSize;

int32_t Check(void* user, const ry::LogRecord* record, uint32_t size) {
  std::vector<uint8_t> copy(size);
  if (ry::IsFailure(ry::UnpackLogRecord(record, size, reinterpret_cast<ry::LogRecord*>(copy.data()),
                                        size, 0)))
    std::abort();  // the reader hands over only records that unpack
  auto* calls = static_cast<uint32_t*>(user);
  return ++*calls % 3 == 0 ? 1 : 0;
}

void* g_logger = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ry::IsFailure(ry::StartRuntime()) || ry::IsFailure(ry::RegisterLoggerType()) ||
      ry::IsFailure(ry::CreateObject(ry::g_logger_type, 0, ry::kLoggerTag, &g_logger, 0))) {
    std::fprintf(stderr, "log_ring_fuzz: the runtime did not start (system/ beside the binary?)\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::vector<uint8_t> section(kDataSize, 0);
  std::memcpy(section.data(), data + 8, size - 8 < kDataSize ? size - 8 : kDataSize);
  ry::RingControl control = {};
  std::memcpy(&control.read_offset, data, 4);
  std::memcpy(&control.reader_busy, data + 4, 4);
  control.capacity = kCapacity;  // the bound the reader trusts, as the logger's creation left it

  ry::LoggerPrefix* prefix = ry::CheckedLoggerPrefix(g_logger);
  prefix->reader_control = &control;
  prefix->reader_data = section.data();
  uint32_t calls = 0;
  for (int i = 0; i < 4 && ry::ReadLogRecords(g_logger, &Check, &calls) != 0; ++i) {
  }
  *prefix = ry::LoggerPrefix{};
  if (calls > kCapacity / 16 * 4) std::abort();  // more records than four drains can hold
  return 0;
}
