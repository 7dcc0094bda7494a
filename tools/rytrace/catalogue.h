// The message catalogue: what turns a trace message (GUID, number, raw arguments) into text.
//
// The catalogue file is generated at build time from the trace point declarations and ships beside
// rytrace. One trace point per line, fields separated by tabs:
//   {MESSAGE-GUID}  number  level  component  kinds  format
// kinds is a comma-separated list of u64, u32, u8, guid, str, wstr, cwstr, or "-" for none. In
// the format text {N} is argument N (from 1), {N:status} a 64-bit status in hex and by name,
// {N:hex} an integer in hex, {N:error} a 32-bit platform error by number and name. In the
// component name and the format text, tab, newline and backslash are written \t, \n and \\,
// and any other control character or byte that is not UTF-8 as \xHH (one per byte), so that a
// line never carries a control. Lines that start with '#' and empty lines are comments.
//
// The platform's error names, one line each, come after the trace points:
//   error  number  NAME
// (generated from platform/errors.def), so that "error 50" shows as "50 (ERROR_NOT_SUPPORTED)".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace rytrace {

// kU64, kU32, ...: one per line of trace/argument_kinds.def, in its order.
enum class Kind : uint8_t {
#define RY_TRACE_ARGUMENT_KIND(id, name) k##id,
#include "trace/argument_kinds.def"
#undef RY_TRACE_ARGUMENT_KIND
};

// The catalogue spelling of a kind, and back; false for an unknown spelling.
const char* KindName(Kind kind);
bool KindFromName(std::string_view name, Kind* kind);

struct CatalogueEntry {
  platform::Guid guid{};
  uint16_t number = 0;
  uint8_t level = 0;
  std::string component;
  std::vector<Kind> kinds;
  std::string format;  // unescaped
};

// One piece of a format text: literal text, or an argument reference.
struct FormatPiece {
  enum class Type { kText, kArgument } type;
  std::string text;     // kText
  size_t argument = 0;  // kArgument: index from 0
  enum class Style { kDefault, kStatus, kHex, kError } style = Style::kDefault;
};

// Splits a format text into pieces. A '{' that does not start "{N}", "{N:status}", "{N:hex}" or
// "{N:error}" is literal text.
std::vector<FormatPiece> ParseFormat(const std::string& format);

// Why a format text cannot be used with these kinds (an argument beyond the list, a status that is
// not u64, hex of a non-integer, an error that is not u32), or empty when it can.
std::string CheckFormat(const std::string& format, const std::vector<Kind>& kinds);

std::string GuidText(const platform::Guid& guid);  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
bool ParseGuid(std::string_view text, platform::Guid* guid);

// The catalogue line of an entry (no newline), and back; Parse gives the reason when it fails.
std::string CatalogueLine(const CatalogueEntry& entry);
bool ParseCatalogueLine(std::string_view line, CatalogueEntry* entry, std::string* error);

// The catalogue line of a platform error's name: "error\tNUMBER\tNAME".
std::string ErrorNameLine(uint32_t number, std::string_view name);
inline constexpr char kErrorLineTag[] = "error";

// A component name or format text as the catalogue writes it, and back. The escaped form is also
// what rytrace shows of catalogue text it quotes in an error.
std::string EscapeField(std::string_view text);
std::string UnescapeField(std::string_view text);

// SHA-256 of a catalogue's bytes: what a trace file records of the catalogue it needs.
inline constexpr size_t kCatalogueHashSize = 32;
using CatalogueHash = std::array<uint8_t, kCatalogueHashSize>;
CatalogueHash HashCatalogueText(std::string_view text);
std::string HashText(const CatalogueHash& hash);  // lowercase hex

class Catalogue {
 public:
  // Reads a catalogue file; false with "cannot read the catalogue FILE: cause" when it cannot be
  // opened, is not a regular file or a read fails, and with "FILE:LINE: reason" when a line is
  // malformed or repeats a GUID and number.
  bool Load(const std::string& path, std::string* error);
  bool Parse(std::string_view text, const std::string& origin, std::string* error);

  const CatalogueEntry* Find(const platform::Guid& guid, uint16_t number) const;
  const std::vector<CatalogueEntry>& entries() const { return entries_; }
  // Whether a Load or Parse succeeded, and the hash of the text it read.
  bool loaded() const { return loaded_; }
  const CatalogueHash& hash() const { return hash_; }
  // Whether an entry has this component name.
  bool HasComponent(std::string_view component) const;
  // The name of a platform error ("ERROR_NOT_SUPPORTED"), or null when the catalogue has none.
  const char* ErrorName(uint32_t number) const;

 private:
  using Key = std::pair<std::string, uint16_t>;  // the GUID's 16 bytes, the number
  static Key KeyOf(const platform::Guid& guid, uint16_t number);

  std::vector<CatalogueEntry> entries_;
  std::map<Key, size_t> index_;  // into entries_
  std::map<uint32_t, std::string> error_names_;
  bool loaded_ = false;
  CatalogueHash hash_{};
};

// The catalogue file beside the running executable (a build tree), else in ../share/ryhost/ from
// it (an installed tree).
std::string DefaultCataloguePath();
inline constexpr char kCatalogueFileName[] = "ryhost.catalogue";

}  // namespace rytrace
