// UnpackLogRecord over arbitrary bytes: it never reads outside the source or writes outside the
// destination (ASan sees both, each block is exactly its size), and a record it accepts has every
// span inside the block its spans point into.
//   input: byte 0 options (bit 0: header-only copy), bytes 1-2 destination size, rest the source
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logring/log_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t options = (data[0] & 1) != 0 ? ry::kUnpackHeaderOnly : 0;
  const uint32_t destination_size = data[1] | (uint32_t{data[2]} << 8);
  std::vector<uint8_t> source(data + 3, data + size);
  std::vector<uint8_t> destination(destination_size);
  const auto source_size = static_cast<uint32_t>(source.size());
  if (source_size < 4) {
    // The format field cannot even be read: only the size check may look.
    source.resize(4);
  }
  auto* s = reinterpret_cast<ry::LogRecord*>(source.data());
  auto* d = reinterpret_cast<ry::LogRecord*>(destination.data());
  if (destination_size < ry::kLogRecordHeaderSize) {
    // The operation may write a header's worth only when the destination holds it.
    destination.resize(destination_size == 0 ? 1 : destination_size);
    d = reinterpret_cast<ry::LogRecord*>(destination.data());
  }
  const ry::Status status = ry::UnpackLogRecord(s, source_size, d, destination_size, options);
  if (ry::IsFailure(status)) return 0;

  const uint8_t* base = options != 0 ? source.data() : destination.data();
  const ry::StringSpan spans[] = {d->message, d->plugin_name, d->plugin_version, d->source,
                                  d->thread_name};
  for (const ry::StringSpan& span : spans) {
    const auto* p = static_cast<const uint8_t*>(span.chars);
    if (p < base || p >= base + source_size || span.length > uint64_t(base + source_size - p))
      std::abort();
  }
  if ((d->flags & ry::kLogRecordOffsetForm) != 0) std::abort();
  return 0;
}
