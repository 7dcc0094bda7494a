/*
 * Reads and writes the tab-separated text that maps a trace message's GUID and number to its
 * level, component, argument kinds and format text, and platform error numbers to names. Load
 * reads a file whole and hands it to Parse, which splits it into lines, sends each to the trace
 * point or the error parser and fills the entries, their index and the error names; Find and
 * ErrorName then look things up there. The line writers and parsers mirror each other through
 * EscapeField and UnescapeField, which keep tabs and newlines out of the fields. A format text is
 * checked against its kinds while it is parsed, so a bad reference fails the load, not the later
 * display.
 */
#include "tools/rytrace/catalogue.h"

#include <errno.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/utf.h"
#include "tools/rytrace/input_file.h"

namespace rytrace {
namespace {

// Whether a terminal takes the code point as a control: C0, DEL or C1.
bool IsControl(uint32_t code_point) {
  // Examples: 0x1B and 0x85 are controls, 0xA0 is not.
  return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0);
}

// Built from the same .def file as the Kind enum and in the same order, so a kind's value is its
// index here.
constexpr const char* kKindNames[] = {
#define RY_TRACE_ARGUMENT_KIND(id, name) name,
#include "trace/argument_kinds.def"
#undef RY_TRACE_ARGUMENT_KIND
};

// Gives at least one part, and keeps empty ones: "a,,b" gives "a", "" and "b", and empty text
// gives one empty part. The parts are views into text, which has to outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t* value) {
  // Ten digits are enough for 4294967295, the largest limit used, and keep v below 10^10, so the
  // sum cannot overflow. Longer text is refused even when it is just leading zeros.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > limit) return false;
  *value = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not check the length: empty text gives 0, and beyond 16 digits the high ones would be lost.
// ParseGuid passes pieces of 4, 8 or 12 digits.
bool ParseHex(std::string_view text, uint64_t* value) {
  uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

const char* KindName(Kind kind) {
  return kKindNames[static_cast<size_t>(kind)];
}

bool KindFromName(std::string_view name, Kind* kind) {
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    if (name == kKindNames[i]) {
      *kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

// Literal characters gather in text until a valid reference or the end flushes them as one piece.
// "a{1}b{x}" gives the text "a", argument 0 and the text "b{x}".
std::vector<FormatPiece> ParseFormat(const std::string& format) {
  std::vector<FormatPiece> pieces;
  std::string text;
  auto flush = [&] {
    if (!text.empty()) pieces.push_back({FormatPiece::Type::kText, text, 0, {}});
    text.clear();
  };
  for (size_t i = 0; i < format.size();) {
    if (format[i] == '{') {
      size_t close = format.find('}', i);
      if (close != std::string::npos) {
        std::string_view inside(format.data() + i + 1, close - i - 1);
        std::string_view number = inside.substr(0, inside.find(':'));
        std::string_view style =
            number.size() < inside.size() ? inside.substr(number.size() + 1) : "";
        uint64_t n;
        FormatPiece::Style s = FormatPiece::Style::kDefault;
        // Without a colon, number is all of inside and the default style applies. "{1:}" has a
        // colon but an empty style, so it is no reference and stays literal.
        bool style_ok = number.size() == inside.size() || style == "status" || style == "hex" ||
                        style == "error";
        if (style == "status") s = FormatPiece::Style::kStatus;
        if (style == "hex") s = FormatPiece::Style::kHex;
        if (style == "error") s = FormatPiece::Style::kError;
        // n is set only when ParseDecimal succeeds, so the order of these tests matters. "{0}" is
        // left as text, which also keeps n - 1 from wrapping.
        if (style_ok && ParseDecimal(number, 0xFFFF, &n) && n >= 1) {
          flush();
          pieces.push_back({FormatPiece::Type::kArgument, {}, static_cast<size_t>(n - 1), s});
          i = close + 1;
          continue;
        }
      }
    }
    // Just the one character is taken as text and the scan resumes right after it, so "{{1}" gives
    // the text "{" followed by argument 0.
    text.push_back(format[i]);
    ++i;
  }
  flush();
  return pieces;
}

// Stops at the first problem. An argument that the format leaves out is no problem; only
// references are checked. With two kinds, "{3}" has index 2 and is reported as past the 2
// arguments.
std::string CheckFormat(const std::string& format, const std::vector<Kind>& kinds) {
  for (const FormatPiece& piece : ParseFormat(format)) {
    if (piece.type != FormatPiece::Type::kArgument) continue;
    std::string ref = "{" + std::to_string(piece.argument + 1) + "}";
    if (piece.argument >= kinds.size())
      return ref + " refers past the " + std::to_string(kinds.size()) + " argument(s)";
    Kind kind = kinds[piece.argument];
    if (piece.style == FormatPiece::Style::kStatus && kind != Kind::kU64)
      return ref + " is shown as a status but is " + KindName(kind);
    if (piece.style == FormatPiece::Style::kHex && kind != Kind::kU64 && kind != Kind::kU32 &&
        kind != Kind::kU8)
      return ref + " is shown in hex but is " + KindName(kind);
    if (piece.style == FormatPiece::Style::kError && kind != Kind::kU32)
      return ref + " is shown as a platform error but is " + KindName(kind);
  }
  return {};
}

std::string GuidText(const platform::Guid& g) {
  // The text takes 38 characters and a terminating null, 39 in all.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// Takes the GUID with both braces or with none. The size test comes before the dashes are looked
// at, so the indexes stay in range, and *guid is written only once all five groups have parsed.
bool ParseGuid(std::string_view text, platform::Guid* guid) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  uint64_t d1, d2, d3, d4a, d4b;
  if (!ParseHex(text.substr(0, 8), &d1) || !ParseHex(text.substr(9, 4), &d2) ||
      !ParseHex(text.substr(14, 4), &d3) || !ParseHex(text.substr(19, 4), &d4a) ||
      !ParseHex(text.substr(24, 12), &d4b))
    return false;
  guid->data1 = static_cast<uint32_t>(d1);
  guid->data2 = static_cast<uint16_t>(d2);
  guid->data3 = static_cast<uint16_t>(d3);
  guid->data4[0] = static_cast<uint8_t>(d4a >> 8);
  guid->data4[1] = static_cast<uint8_t>(d4a);
  // Takes the last group from its high byte down, with shifts 40, 32 and so on to 0:
  // "0123456789AB" puts 0x01 in data4[2] and 0xAB in data4[7].
  for (int i = 0; i < 6; ++i) guid->data4[2 + i] = static_cast<uint8_t>(d4b >> (40 - 8 * i));
  return true;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    platform::utf::Decoded step = platform::utf::DecodeUtf8(bytes + i, text.size() - i);
    char c = text[i];
    // The escape character has to be escaped too, or a backslash followed by a plain t would read
    // back as a tab.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (!step.ill_formed && !IsControl(step.code_point)) {
      out.append(text.data() + i, step.length);
    } else {
      // Controls and bytes that are not UTF-8, one escape per byte: the line stays plain text
      // and reads back to the same bytes.
      for (size_t k = 0; k < step.length; ++k) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i + k]);
        out += escape;
      }
    }
    i += step.length;
  }
  return out;
}

// One pass from left to right, so an escaped backslash is used up before the character after it is
// looked at. An unknown or cut-off escape, such as \q or \x4 at the end, is kept as it stands.
std::string UnescapeField(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '\\' || next == 't' || next == 'n') {
        out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : '\\');
        ++i;
        continue;
      }
      if (next == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 &&
          HexDigit(text[i + 3]) >= 0) {
        out.push_back(static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
        // Three here and one from the loop step past the four characters of \xHH.
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string CatalogueLine(const CatalogueEntry& entry) {
  std::string kinds;
  for (Kind kind : entry.kinds) {
    if (!kinds.empty()) kinds.push_back(',');
    kinds += KindName(kind);
  }
  if (kinds.empty()) kinds = "-";
  return GuidText(entry.guid) + "\t" + std::to_string(entry.number) + "\t" +
         std::to_string(entry.level) + "\t" + EscapeField(entry.component) + "\t" + kinds + "\t" +
         EscapeField(entry.format);
}

// Fields are stored as they pass, so after a false result *entry may be partly filled and must not
// be used.
bool ParseCatalogueLine(std::string_view line, CatalogueEntry* entry, std::string* error) {
  std::vector<std::string_view> fields = Split(line, '\t');
  if (fields.size() != 6) {
    *error = "expected 6 tab-separated fields, found " + std::to_string(fields.size());
    return false;
  }
  // ParseGuid also takes a GUID without braces; the length of 38 makes them required in the file.
  if (!ParseGuid(fields[0], &entry->guid) || fields[0].size() != 38) {
    *error = "bad message GUID '" + EscapeField(fields[0]) + "'";
    return false;
  }
  uint64_t number, level;
  if (!ParseDecimal(fields[1], 0xFFFF, &number)) {
    *error = "bad message number '" + EscapeField(fields[1]) + "'";
    return false;
  }
  if (!ParseDecimal(fields[2], 0xFF, &level)) {
    *error = "bad level '" + EscapeField(fields[2]) + "'";
    return false;
  }
  if (fields[3].empty()) {
    *error = "empty component name";
    return false;
  }
  entry->number = static_cast<uint16_t>(number);
  entry->level = static_cast<uint8_t>(level);
  entry->component = UnescapeField(fields[3]);
  entry->kinds.clear();
  // No kinds has to be written as "-": an empty field splits into one empty name, which is an
  // unknown kind.
  if (fields[4] != "-") {
    for (std::string_view name : Split(fields[4], ',')) {
      Kind kind;
      if (!KindFromName(name, &kind)) {
        *error = "unknown argument kind '" + EscapeField(name) + "'";
        return false;
      }
      entry->kinds.push_back(kind);
    }
  }
  entry->format = UnescapeField(fields[5]);
  // Has to follow the unescaping, since references are looked for in the text as it will be shown.
  std::string problem = CheckFormat(entry->format, entry->kinds);
  if (!problem.empty()) {
    *error = "format text: " + problem;
    return false;
  }
  return true;
}

std::string ErrorNameLine(uint32_t number, std::string_view name) {
  return std::string(kErrorLineTag) + "\t" + std::to_string(number) + "\t" + EscapeField(name);
}

namespace {

// An error name is a C identifier: it goes into text lines as it stands.
bool IsErrorName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// Does not look at the first field: Parse has matched the tag before it calls this.
bool ParseErrorLine(std::string_view line, uint32_t* number, std::string* name,
                    std::string* error) {
  std::vector<std::string_view> fields = Split(line, '\t');
  uint64_t value;
  if (fields.size() != 3) {
    *error = "expected 3 tab-separated fields in an error line, found " +
             std::to_string(fields.size());
    return false;
  }
  if (!ParseDecimal(fields[1], 0xFFFFFFFFu, &value)) {
    *error = "bad error number '" + EscapeField(fields[1]) + "'";
    return false;
  }
  if (!IsErrorName(fields[2])) {
    *error = "bad error name '" + EscapeField(fields[2]) + "'";
    return false;
  }
  *number = static_cast<uint32_t>(value);
  *name = std::string(fields[2]);
  return true;
}

}  // namespace

// The pointer goes into error_names_ and lasts until the next Parse clears the map.
const char* Catalogue::ErrorName(uint32_t number) const {
  auto it = error_names_.find(number);
  return it == error_names_.end() ? nullptr : it->second.c_str();
}

// The string is built with an explicit length, so zero bytes inside the GUID are kept and count in
// comparisons.
Catalogue::Key Catalogue::KeyOf(const platform::Guid& guid, uint16_t number) {
  return {std::string(reinterpret_cast<const char*>(&guid), sizeof guid), number};
}

CatalogueHash HashCatalogueText(std::string_view text) {
  CatalogueHash hash{};
  unsigned size = 0;
  EVP_Digest(text.data(), text.size(), hash.data(), &size, EVP_sha256(), nullptr);
  return hash;
}

std::string HashText(const CatalogueHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : hash) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

bool Catalogue::HasComponent(std::string_view component) const {
  for (const CatalogueEntry& entry : entries_)
    if (entry.component == component) return true;
  return false;
}

// Drops the old contents first. After a failure loaded_ is false and the hash is zero, but entries
// from the lines before the bad one remain, so callers have to check the result.
bool Catalogue::Parse(std::string_view text, const std::string& origin, std::string* error) {
  entries_.clear();
  index_.clear();
  error_names_.clear();
  loaded_ = false;
  hash_ = {};
  // Line number of each entry, in step with entries_, so that a repeated message can name the line
  // it first stood on.
  std::vector<size_t> lines;
  size_t line_number = 0;
  for (std::string_view line : Split(text, '\n')) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // sizeof counts the terminating null, so it is 6 here, exactly the length of "error" and a
    // tab.
    if (line.substr(0, sizeof kErrorLineTag) == std::string(kErrorLineTag) + "\t") {
      uint32_t number;
      std::string name, problem;
      if (!ParseErrorLine(line, &number, &name, &problem)) {
        *error = origin + ":" + std::to_string(line_number) + ": " + problem;
        return false;
      }
      // emplace keeps the first name. A second line for the same number is refused even if the
      // name is the same, while two numbers may share a name.
      if (!error_names_.emplace(number, name).second) {
        *error = origin + ":" + std::to_string(line_number) + ": error " + std::to_string(number) +
                 " is named twice";
        return false;
      }
      continue;
    }
    CatalogueEntry entry;
    std::string problem;
    if (!ParseCatalogueLine(line, &entry, &problem)) {
      *error = origin + ":" + std::to_string(line_number) + ": " + problem;
      return false;
    }
    // The size before the push_back below is the position that the new entry will get, so this has
    // to come first.
    auto [it, added] = index_.emplace(KeyOf(entry.guid, entry.number), entries_.size());
    if (!added) {
      *error = origin + ":" + std::to_string(line_number) + ": " + GuidText(entry.guid) + " " +
               std::to_string(entry.number) + " is already on line " +
               std::to_string(lines[it->second]);
      return false;
    }
    entries_.push_back(std::move(entry));
    lines.push_back(line_number);
  }
  // Covers the text as it was read, comments and carriage returns included, so an edit to a
  // comment alone also changes the hash.
  hash_ = HashCatalogueText(text);
  loaded_ = true;
  return true;
}

// If the file cannot be opened or read, Parse does not run and the earlier contents stay.
bool Catalogue::Load(const std::string& path, std::string* error) {
  std::string cause;
  int fd = OpenRegularFile(path, &cause);
  if (fd < 0) {
    *error = "cannot read the catalogue " + path + ": " + cause;
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure; the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read the catalogue " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return Parse(text, path, error);
}

// The pointer goes into entries_ and is valid until the next Load or Parse replaces them.
const CatalogueEntry* Catalogue::Find(const platform::Guid& guid, uint16_t number) const {
  auto it = index_.find(KeyOf(guid, number));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::string DefaultCataloguePath() {
  char path[4096];
  // readlink adds no terminating null, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return kCatalogueFileName;
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  std::string beside = folder + "/" + kCatalogueFileName;
  std::string installed = folder + "/../share/ryhost/" + kCatalogueFileName;
  // The installed path is chosen only when it exists and the one beside does not. If both are
  // missing, the path beside the executable is returned, and that is the one Load's error will
  // name.
  if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
  return beside;
}

}  // namespace rytrace
