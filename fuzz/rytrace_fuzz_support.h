// Shared by the fuzz targets of rytrace's readers: what rytrace does with one record (as its
// printer does, without writing anything out), and the checks that what it would show is safe to
// print.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/common/trace_session_records.h"
#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/formatter.h"

namespace ry_fuzz {

// A line for the terminal: no control character, well-formed UTF-8.
inline void CheckPrintable(const std::string& line) {
  size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<uint8_t>(line[i]);
    RY_FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    RY_FUZZ_CHECK(c >= 0xC2 && c <= 0xF4 && i + n <= line.size());
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<uint8_t>(line[i + k]);
      RY_FUZZ_CHECK((t & 0xC0) == 0x80);
      cp = cp << 6 | (t & 0x3F);
    }
    RY_FUZZ_CHECK(cp >= (n == 2   ? 0x80u
                         : n == 3 ? 0x800u
                                  : 0x10000u) &&
                  cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
    // C1 controls are controls too.
    RY_FUZZ_CHECK(cp < 0x80 || cp > 0x9F);
    i += n;
  }
}

// Formats one record in every way rytrace shows records.
inline void ShowRecord(const rytrace::Catalogue* catalogue, const uint8_t* record, size_t size) {
  platform::TraceRecordHeader header;
  if (size < sizeof header) return;
  std::memcpy(&header, record, sizeof header);
  if (header.type == platform::kTraceRecordLost && size == sizeof(platform::TraceLostRecord)) {
    platform::TraceLostRecord lost;
    std::memcpy(&lost, record, sizeof lost);
    CheckPrintable(rytrace::JsonLost(lost.process_id, lost.count));
    return;
  }
  platform::TraceMessageView view;
  std::string why;
  if (!platform::ParseTraceMessage(record, size, &view, &why)) {
    CheckPrintable("malformed message: " + why);
    return;
  }
  for (const platform::TraceArgumentView& argument : view.arguments)
    RY_FUZZ_CHECK(argument.data >= record && argument.data + argument.size <= record + size);
  const rytrace::MessageText text = rytrace::DescribeMessage(catalogue, view);
  CheckPrintable(text.component);
  CheckPrintable(text.text);
  CheckPrintable(rytrace::FormatMessage(catalogue, view));
  CheckPrintable(
      rytrace::FormatMessage(catalogue, view, {rytrace::TimeStyle::kRelative, 1, false}));
  CheckPrintable(rytrace::JsonMessage(catalogue, view));
}

}  // namespace ry_fuzz
