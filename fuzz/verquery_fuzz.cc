// libFuzzer target for the version resource reader behind VerQueryValueW: arbitrary bytes as a
// resource, queried with the host's three paths and with a path taken from the input. The
// resource is copied into a heap block of exactly its size, so that any read beyond it is seen by
// AddressSanitizer; a value found must lie within the resource and a text value must hold a 0.
//
// Input: byte 0 picks the query (0-2: the host's paths; otherwise bytes 1..n up to the first
// zero byte are the path, one 16-bit unit per byte), the rest is the resource.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/common/version_info_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char16_t* const kQueries[] = {u"\\", u"\\VarFileInfo\\Translation",
                                             u"\\StringFileInfo\\040904b0\\FileVersion"};
  std::u16string path;
  size_t at = 1;
  if (data[0] < 3) {
    path = kQueries[data[0]];
  } else {
    while (at < size && data[at] != 0) path.push_back(static_cast<char16_t>(data[at++]));
    if (at < size) ++at;  // the zero byte
  }
  size_t length = size - at;
  std::unique_ptr<uint8_t[]> blob(new uint8_t[length == 0 ? 1 : length]);
  if (length != 0) std::memcpy(blob.get(), data + at, length);

  platform::verinfo::Value value;
  if (platform::verinfo::QueryValue(blob.get(), length, path.c_str(), &value) != 0) {
    if (value.data != nullptr || value.length != 0) std::abort();
    return 0;
  }
  size_t bytes = value.text ? size_t{value.length} * 2 : value.length;
  if (value.text && value.length == 0) {
    // The static empty text, outside the resource.
    if (value.data == nullptr || value.data[0] != 0 || value.data[1] != 0) std::abort();
    return 0;
  }
  const uint8_t* end = blob.get() + length;
  if (value.data < blob.get() || value.data > end || bytes > size_t(end - value.data)) std::abort();
  // Touch every byte of the value, and check a text value is terminated within its length.
  volatile uint8_t sink = 0;
  bool terminated = false;
  for (size_t i = 0; i < bytes; ++i) sink = sink ^ value.data[i];
  for (size_t i = 0; value.text && i + 1 < bytes; i += 2)
    terminated |= value.data[i] == 0 && value.data[i + 1] == 0;
  if (value.text && !terminated) std::abort();
  return 0;
}
