/*
 * Turns trace messages into text for people (FormatMessage) and into JSON lines (JsonMessage,
 * JsonLost). Both kinds of message output rest on DescribeMessage, which finds the catalogue
 * entry, checks the raw arguments against its kinds and fills in the format, or falls back to a
 * hex listing when either step fails. ArgumentValues makes the same check but yields typed values
 * for the exports. Text from messages and the catalogue passes through SafeUtf8 or SafeUtf16,
 * which escape control characters and replace ill-formed input, so that one message stays on one
 * line and cannot steer a terminal.
 */
#include "tools/rytrace/formatter.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "platform/tracing.h"
#include "platform/utf.h"
#include "base/status.h"
#include "plugin-api/ry_levels.h"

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
    // For example U+20AC: the top four bits give E2, the middle six 82 and the low six AC.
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
  // Gives an empty argument a visible place in Raw's list, which would otherwise show just a
  // second space.
  return out.empty() ? "(empty)" : out;
}

// Copies the bytes out because an argument may start at any address, where reading through a cast
// pointer would be undefined. The caller must know that sizeof(T) bytes are there; Fits sees to
// that for the fixed sizes.
template <typename T>
T Load(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The raw arguments one kind takes, and whether they have the sizes it sends.
size_t RawCount(Kind kind) {
  // A counted wide string is sent as two arguments: a 16-bit length in bytes, then the characters.
  return kind == Kind::kCWStr ? 2 : 1;
}

// Must pass before Show or a Load touches the data, and needs RawCount(kind) arguments to exist at
// raw. A plain string may have any size, as Show copes with a missing terminator.
bool Fits(Kind kind, const platform::TraceArgumentView* raw) {
  switch (kind) {
    case Kind::kU64: return raw[0].size == 8;
    case Kind::kU32: return raw[0].size == 4;
    case Kind::kU8: return raw[0].size == 1;
    case Kind::kGuid: return raw[0].size == 16;
    case Kind::kStr: return true;
    case Kind::kWStr: return raw[0].size % 2 == 0;
    case Kind::kCWStr:
      // The size test comes first, so that the length is read only when two bytes are there. For
      // two UTF-16 units the first argument holds 4 and the second is 4 bytes long.
      return raw[0].size == 2 && raw[1].size == Load<uint16_t>(raw[0].data) && raw[1].size % 2 == 0;
  }
  return false;
}

// Renders one argument that Fits has accepted. A style the kind has no special form for falls
// through to hex for the 32-bit and 64-bit integers, and is ignored by GUIDs and strings.
std::string Show(const Catalogue& catalogue, Kind kind, FormatPiece::Style style,
                 const platform::TraceArgumentView* raw) {
  char text[64];
  switch (kind) {
    case Kind::kU64: {
      uint64_t v = Load<uint64_t>(raw[0].data);
      if (style == FormatPiece::Style::kDefault) return std::to_string(v);
      std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(v));
      if (style == FormatPiece::Style::kStatus) {
        const char* name = ry::StatusName(static_cast<ry::Status>(v));
        // The number stays in front of the name, so that a status can be searched for by either.
        if (name != nullptr) return std::string(text) + " " + name;
      }
      return text;
    }
    case Kind::kU32: {
      uint32_t v = Load<uint32_t>(raw[0].data);
      if (style == FormatPiece::Style::kError) {
        const char* name = catalogue.ErrorName(v);
        // An error code is shown in decimal with its name in brackets if the catalogue has one,
        // else as the bare number.
        return name != nullptr ? std::to_string(v) + " (" + name + ")" : std::to_string(v);
      }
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
      // Printable ASCII is shown as the character itself, so 0x41 is "A" while 0x07 is "\x07".
      if (v >= 0x20 && v < 0x7F) return std::string(1, static_cast<char>(v));
      std::snprintf(text, sizeof text, "\\x%02X", v);
      return text;
    }
    case Kind::kGuid: return GuidText(Load<platform::Guid>(raw[0].data));
    case Kind::kStr: {
      // The text ends at the first NUL, or at the argument's end if there is none, so nothing past
      // the argument is read.
      const void* end = std::memchr(raw[0].data, 0, raw[0].size);
      size_t length = end != nullptr
                          ? static_cast<size_t>(static_cast<const uint8_t*>(end) - raw[0].data)
                          : raw[0].size;
      return SafeUtf8(raw[0].data, length);
    }
    case Kind::kWStr: {
      // Counts bytes, two at a time, up to the first zero unit. The loop needs both bytes of a
      // unit inside the argument before it loads one.
      size_t length = 0;
      while (length + 1 < raw[0].size && Load<uint16_t>(raw[0].data + length) != 0) length += 2;
      return SafeUtf16(raw[0].data, length);
    }
    // The length was sent along, so a NUL inside the string does not end it and is shown as \x00.
    case Kind::kCWStr: return SafeUtf16(raw[1].data, raw[1].size);
  }
  return {};
}

// Catalogue text as shown: the catalogue is outside input too.
std::string Shown(const std::string& text) {
  return SafeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool HasTime(const platform::TraceMessageView& m) {
  return (m.message_flags & platform::TRACE_MESSAGE_TIMESTAMP) != 0;
}
bool HasIds(const platform::TraceMessageView& m) {
  return (m.message_flags & platform::TRACE_MESSAGE_SYSTEMINFO) != 0;
}

// The terminal's colour for a level, from the palette rycon shows log records in too; none for a
// number outside the levels.
const char* LevelColour(uint8_t level) {
  return RyLevelName(level) != nullptr ? RyLevelColour(level) : nullptr;
}

// Starts a line with the time and "process/thread", for example "+0.000123 12/34 ". What the
// message was sent without is shown as "-".
std::string Prefix(const platform::TraceMessageView& m, const LineStyle& style) {
  std::string time = HasTime(m) ? TimeText(m.timestamp, style.time, style.origin) : "-";
  std::string ids =
      HasIds(m) ? std::to_string(m.process_id) + "/" + std::to_string(m.thread_id) : "-";
  return time + " " + ids + " ";
}

// An unknown message: its GUID and number, why it is not shown, its arguments in hex.
MessageText Raw(const platform::TraceMessageView& m, const std::string& why) {
  // known is set only where DescribeMessage succeeds, and callers use that to tell this text from
  // a formatted one.
  MessageText out;
  out.text = GuidText(m.guid) + " " + std::to_string(m.number) + ": " + why + ", arguments";
  if (m.arguments.empty()) out.text += " none";
  for (const platform::TraceArgumentView& a : m.arguments) out.text += " " + Hex(a.data, a.size);
  return out;
}

std::string Two(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

std::string SafeUtf8(const uint8_t* s, size_t size) {
  std::string out;
  for (size_t i = 0; i < size;) {
    platform::utf::Decoded step = platform::utf::DecodeUtf8(s + i, size - i);
    // Each ill-formed step becomes one U+FFFD, and decoding resumes after the bytes that the step
    // covers.
    AppendUtf8(!step.ill_formed ? step.code_point : kReplacement, &out);
    i += step.length;
  }
  return out;
}

std::string SafeUtf16(const uint8_t* data, size_t size) {
  std::string out;
  // size is in bytes; an odd last byte is left out of the units and gets a replacement character
  // after the loop.
  size_t units = size / 2;
  for (size_t i = 0; i < units;) {
    uint32_t u = Load<uint16_t>(data + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t next = Load<uint16_t>(data + 2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00), &out);
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner is replaced alone, and the unit after it is then read in its
    // own right, so no valid character is swallowed.
    AppendUtf8(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u, &out);
    ++i;
  }
  if (size % 2 != 0) AppendUtf8(kReplacement, &out);
  return out;
}

std::string LevelName(uint8_t level) {
  if (const char* name = RyLevelName(level)) return name;
  return "Level " + std::to_string(level);
}

std::string TimeText(uint64_t nanoseconds, TimeStyle style, uint64_t origin) {
  char text[64];
  if (style == TimeStyle::kRelative) {
    // Settled before subtracting, as the difference of unsigned times would wrap. With an origin
    // of 5 s, 6.5 s gives "+1.500000" and 4 s gives "-1.000000".
    bool before = nanoseconds < origin;
    uint64_t delta = before ? origin - nanoseconds : nanoseconds - origin;
    std::snprintf(text, sizeof text, "%c%llu.%06u", before ? '-' : '+',
                  static_cast<unsigned long long>(delta / 1000000000u),
                  static_cast<unsigned>((delta % 1000000000u) / 1000u));
    return text;
  }
  time_t seconds = static_cast<time_t>(nanoseconds / 1000000000u);
  unsigned micros = static_cast<unsigned>((nanoseconds % 1000000000u) / 1000u);
  tm when{};
  if (style == TimeStyle::kLocal)
    localtime_r(&seconds, &when);
  else
    gmtime_r(&seconds, &when);
  // JsonMessage and WriteChrome count on this layout: the space at index 10 is overwritten with T,
  // and JsonMessage also needs the one-character "Z" at the end.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06u", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, micros);
  std::string zone = "Z";
  if (style == TimeStyle::kLocal) {
    // The sign is taken off before splitting, since / and % of a negative number would put a minus
    // in both parts. An offset of -12600 s is -210 minutes and becomes "-03:30".
    long offset = when.tm_gmtoff / 60;  // minutes east of UTC
    zone = offset < 0 ? "-" : "+";
    if (offset < 0) offset = -offset;
    zone += Two(static_cast<int>(offset / 60)) + ":" + Two(static_cast<int>(offset % 60));
  }
  return text + zone;
}

std::string FormatMessage(const Catalogue* catalogue, const platform::TraceMessageView& m,
                          const LineStyle& style) {
  return FormatMessage(DescribeMessage(catalogue, m), m, style);
}

// Takes a text that is already described, so a caller that needed it for a filter does not
// describe the message twice.
std::string FormatMessage(const MessageText& text, const platform::TraceMessageView& m,
                          const LineStyle& style) {
  std::string line = Prefix(m, style);
  if (!text.known) return line + "- " + text.text;
  // Stays null for a level without a colour, and then the reset is left out as well.
  const char* colour = style.colour ? LevelColour(text.level) : nullptr;
  if (colour != nullptr) line += colour;
  line += LevelName(text.level);
  if (colour != nullptr) line += RY_COLOUR_RESET;
  return line + " " + text.component + " " + std::to_string(m.number) + ": " + text.text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for controls; as
    // unsigned they are copied unchanged, so the input should already be UTF-8.
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", b);
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// Fields the message was sent without are written as null, so a reader can tell a missing process
// id or sequence from a 0.
std::string JsonMessage(const Catalogue* catalogue, const platform::TraceMessageView& m) {
  MessageText text = DescribeMessage(catalogue, m);
  std::string time = "null", timestamp = "null";
  if (HasTime(m)) {
    // RFC 3339 in UTC to the nanosecond, as rycon writes its records' times.
    std::string utc = TimeText(m.timestamp, TimeStyle::kUtc);
    utc[10] = 'T';
    char nanoseconds[4];
    std::snprintf(nanoseconds, sizeof nanoseconds, "%03u",
                  static_cast<unsigned>(m.timestamp % 1000u));
    // TimeText stops at microseconds; the last three digits go in before the Z, so "05.123456Z"
    // with 789 becomes "05.123456789Z".
    utc.insert(utc.size() - 1, nanoseconds);
    time = JsonString(utc);
    timestamp = std::to_string(m.timestamp);
  }
  std::string pid = HasIds(m) ? std::to_string(m.process_id) : "null";
  std::string tid = HasIds(m) ? std::to_string(m.thread_id) : "null";
  std::string sequence = (m.message_flags & platform::TRACE_MESSAGE_SEQUENCE) != 0
                             ? std::to_string(m.sequence)
                             : "null";
  std::string guid =
      (m.message_flags & platform::TRACE_MESSAGE_GUID) != 0 ? JsonString(GuidText(m.guid)) : "null";
  return "{\"type\":\"message\",\"time\":" + time + ",\"timestamp\":" + timestamp +
         ",\"pid\":" + pid + ",\"tid\":" + tid + ",\"sequence\":" + sequence + ",\"guid\":" + guid +
         ",\"number\":" + std::to_string(m.number) +
         ",\"known\":" + (text.known ? "true" : "false") +
         ",\"level\":" + (text.known ? std::to_string(text.level) : "null") +
         ",\"level_name\":" + (text.known ? JsonString(LevelName(text.level)) : "null") +
         ",\"component\":" + (text.known ? JsonString(text.component) : "null") +
         ",\"text\":" + JsonString(text.text) + "}";
}

std::string JsonLost(uint32_t pid, uint64_t count) {
  return "{\"type\":\"lost\",\"pid\":" + std::to_string(pid) +
         ",\"count\":" + std::to_string(count) + "}";
}

// On false, values may hold the arguments before the one that did not fit, so callers should not
// use it then.
bool ArgumentValues(const CatalogueEntry& entry, const platform::TraceMessageView& m,
                    std::vector<ArgumentValue>* values) {
  values->clear();
  size_t at = 0;
  for (Kind kind : entry.kinds) {
    // The count is checked first, because Fits reads the arguments it is pointed at.
    if (at + RawCount(kind) > m.arguments.size() || !Fits(kind, &m.arguments[at])) return false;
    const platform::TraceArgumentView* raw = &m.arguments[at];
    ArgumentValue value{kind, 0, {}};
    switch (kind) {
      case Kind::kU64: value.integer = Load<uint64_t>(raw[0].data); break;
      case Kind::kU32: value.integer = Load<uint32_t>(raw[0].data); break;
      case Kind::kU8: value.integer = raw[0].data[0]; break;
      // An empty catalogue will do, since it is consulted only for error names of 32-bit integers,
      // which are handled above.
      default: value.text = Show(Catalogue(), kind, FormatPiece::Style::kDefault, raw); break;
    }
    values->push_back(std::move(value));
    at += RawCount(kind);
  }
  // Arguments left over mean that the message does not match the entry either.
  return at == m.arguments.size();
}

MessageText DescribeMessage(const Catalogue* catalogue, const platform::TraceMessageView& m) {
  const CatalogueEntry* entry = catalogue != nullptr ? catalogue->Find(m.guid, m.number) : nullptr;
  if (entry == nullptr) return Raw(m, "not in the catalogue");

  // Match the raw arguments to the entry's kinds.
  std::vector<size_t> first;  // raw index of each kind's first argument
  // Kinds and raw arguments do not run in step: for a 32-bit integer, a counted string and a byte,
  // first becomes 0, 1, 3 and four raw arguments are expected.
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
  // One misfit rejects the whole message, as a catalogue from another build could otherwise label
  // values wrongly. It also ensures that first has an index for every kind used below.
  if (!fits || at != m.arguments.size())
    return Raw(m, "arguments do not fit " + Shown(entry->component) + " " +
                      std::to_string(entry->number) + " of the catalogue");

  MessageText out;
  out.known = true;
  out.level = entry->level;
  out.component = Shown(entry->component);
  for (const FormatPiece& piece : ParseFormat(entry->format)) {
    if (piece.type == FormatPiece::Type::kText) {
      out.pieces.push_back({false, Shown(piece.text)});
    } else if (piece.argument < entry->kinds.size()) {
      out.pieces.push_back({true, Show(*catalogue, entry->kinds[piece.argument], piece.style,
                                       &m.arguments[first[piece.argument]])});
    } else {
      // The format names an argument that the entry does not have; the mark keeps the rest of the
      // text readable.
      out.pieces.push_back({false, "{?}"});
    }
    out.text += out.pieces.back().text;
  }
  return out;
}

}  // namespace rytrace
