#include "tools/rytrace/formatter.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "platform/tracing.h"
#include "status/status.h"
#include "tools/rytrace/utf8.h"

namespace rytrace {
namespace {

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x20 || cp == 0x7F) {
    if (cp == '\n') {
      *out += "\\n";
    } else if (cp == '\t') {
      *out += "\\t";
    } else if (cp == '\r') {
      *out += "\\r";
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", cp);
      *out += text;
    }
    return;
  }
  if (cp >= 0x80 && cp < 0xA0) {  // C1 controls
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", cp);
    *out += text;
    return;
  }
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

std::string Hex(const uint8_t* data, size_t size) {
  std::string out;
  char digits[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", data[i]);
    out += digits;
  }
  return out.empty() ? "(empty)" : out;
}

template <typename T>
T Load(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The raw arguments one kind takes, and whether they have the sizes it sends.
size_t RawCount(Kind kind) {
  return kind == Kind::kCWStr ? 2 : 1;
}

bool Fits(Kind kind, const platform::TraceArgumentView* raw) {
  switch (kind) {
    case Kind::kU64: return raw[0].size == 8;
    case Kind::kU32: return raw[0].size == 4;
    case Kind::kU8: return raw[0].size == 1;
    case Kind::kGuid: return raw[0].size == 16;
    case Kind::kStr: return true;
    case Kind::kWStr: return raw[0].size % 2 == 0;
    case Kind::kCWStr:
      return raw[0].size == 2 && raw[1].size == Load<uint16_t>(raw[0].data) && raw[1].size % 2 == 0;
  }
  return false;
}

std::string Show(Kind kind, FormatPiece::Style style, const platform::TraceArgumentView* raw) {
  char text[64];
  switch (kind) {
    case Kind::kU64: {
      uint64_t v = Load<uint64_t>(raw[0].data);
      if (style == FormatPiece::Style::kDefault) return std::to_string(v);
      std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(v));
      if (style == FormatPiece::Style::kStatus) {
        const char* name = ry::StatusName(static_cast<ry::Status>(v));
        if (name != nullptr) return std::string(text) + " " + name;
      }
      return text;
    }
    case Kind::kU32: {
      uint32_t v = Load<uint32_t>(raw[0].data);
      if (style == FormatPiece::Style::kDefault) return std::to_string(v);
      std::snprintf(text, sizeof text, "0x%08X", v);
      return text;
    }
    case Kind::kU8: {
      uint8_t v = raw[0].data[0];
      if (style == FormatPiece::Style::kHex) {
        std::snprintf(text, sizeof text, "0x%02X", v);
        return text;
      }
      if (v >= 0x20 && v < 0x7F) return std::string(1, static_cast<char>(v));
      std::snprintf(text, sizeof text, "\\x%02X", v);
      return text;
    }
    case Kind::kGuid: return GuidText(Load<platform::Guid>(raw[0].data));
    case Kind::kStr: {
      const void* end = std::memchr(raw[0].data, 0, raw[0].size);
      size_t length = end != nullptr
                          ? static_cast<size_t>(static_cast<const uint8_t*>(end) - raw[0].data)
                          : raw[0].size;
      return SafeUtf8(raw[0].data, length);
    }
    case Kind::kWStr: {
      size_t length = 0;
      while (length + 1 < raw[0].size && Load<uint16_t>(raw[0].data + length) != 0) length += 2;
      return SafeUtf16(raw[0].data, length);
    }
    case Kind::kCWStr: return SafeUtf16(raw[1].data, raw[1].size);
  }
  return {};
}

// Catalogue text as shown: the catalogue is outside input too.
std::string Shown(const std::string& text) {
  return SafeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Prefix(const platform::TraceMessageView& m) {
  std::string time =
      (m.message_flags & platform::TRACE_MESSAGE_TIMESTAMP) != 0 ? TimeText(m.timestamp) : "-";
  std::string ids = (m.message_flags & platform::TRACE_MESSAGE_SYSTEMINFO) != 0
                        ? std::to_string(m.process_id) + "/" + std::to_string(m.thread_id)
                        : "-";
  return time + " " + ids + " ";
}

std::string Raw(const platform::TraceMessageView& m, const std::string& why) {
  std::string line = Prefix(m) + "- " + GuidText(m.guid) + " " + std::to_string(m.number) + ": " +
                     why + ", arguments";
  if (m.arguments.empty()) line += " none";
  for (const platform::TraceArgumentView& a : m.arguments) line += " " + Hex(a.data, a.size);
  return line;
}

}  // namespace

std::string SafeUtf8(const uint8_t* s, size_t size) {
  std::string out;
  for (size_t i = 0; i < size;) {
    Utf8Step step = DecodeUtf8(s + i, size - i);
    AppendUtf8(step.well_formed ? step.code_point : kReplacement, &out);
    i += step.length;
  }
  return out;
}

std::string SafeUtf16(const uint8_t* data, size_t size) {
  std::string out;
  size_t units = size / 2;
  for (size_t i = 0; i < units;) {
    uint32_t u = Load<uint16_t>(data + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t next = Load<uint16_t>(data + 2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00), &out);
        i += 2;
        continue;
      }
    }
    AppendUtf8(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u, &out);
    ++i;
  }
  if (size % 2 != 0) AppendUtf8(kReplacement, &out);
  return out;
}

std::string LevelName(uint8_t level) {
  switch (level) {
    case 1: return "Critical";
    case 2: return "Error";
    case 3: return "Warning";
    case 4: return "Information";
    case 5: return "Verbose";
  }
  return "Level " + std::to_string(level);
}

std::string TimeText(uint64_t nanoseconds) {
  time_t seconds = static_cast<time_t>(nanoseconds / 1000000000u);
  unsigned micros = static_cast<unsigned>((nanoseconds % 1000000000u) / 1000u);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06u", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
  return text;
}

std::string FormatMessage(const Catalogue* catalogue, const platform::TraceMessageView& m) {
  const CatalogueEntry* entry = catalogue != nullptr ? catalogue->Find(m.guid, m.number) : nullptr;
  if (entry == nullptr) return Raw(m, "not in the catalogue");

  // Match the raw arguments to the entry's kinds.
  std::vector<size_t> first;  // raw index of each kind's first argument
  size_t at = 0;
  bool fits = true;
  for (Kind kind : entry->kinds) {
    if (at + RawCount(kind) > m.arguments.size() || !Fits(kind, &m.arguments[at])) {
      fits = false;
      break;
    }
    first.push_back(at);
    at += RawCount(kind);
  }
  if (!fits || at != m.arguments.size())
    return Raw(m, "arguments do not fit " + Shown(entry->component) + " " +
                      std::to_string(entry->number) + " of the catalogue");

  std::string line = Prefix(m) + LevelName(entry->level) + " " + Shown(entry->component) + " " +
                     std::to_string(entry->number) + ": ";
  for (const FormatPiece& piece : ParseFormat(entry->format)) {
    if (piece.type == FormatPiece::Type::kText) {
      line += Shown(piece.text);
    } else if (piece.argument < entry->kinds.size()) {
      line += Show(entry->kinds[piece.argument], piece.style, &m.arguments[first[piece.argument]]);
    } else {
      line += "{?}";
    }
  }
  return line;
}

}  // namespace rytrace
