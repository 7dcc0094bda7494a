// Message catalogues as rytrace reads them (the --catalogue file). The input is a catalogue
// text. Every line that parses writes back (CatalogueLine) to a line that parses to the same
// entry; a whole text parses exactly when each of its lines does and no GUID and number repeat;
// platform error names parse alone as they parse in the text, and no number is named twice;
// every field's escaping round-trips and the escaped form holds no control character; and the
// messages of the build's own trace file (read once) are shown with the parsed catalogue, whose
// lines hold no control character where the catalogue's own texts hold none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/rytrace_fuzz_support.h"
#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/trace_file.h"

namespace {

std::vector<std::vector<uint8_t>> g_records;

bool SameEntry(const rytrace::CatalogueEntry& a, const rytrace::CatalogueEntry& b) {
  return std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0 && a.number == b.number &&
         a.level == b.level && a.component == b.component && a.kinds == b.kinds &&
         a.format == b.format;
}

bool HasControl(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  if (!rytrace::ReadTraceFile(
          RY_FUZZ_TRACE_FILE,
          [](const uint8_t* record, size_t size) { g_records.emplace_back(record, record + size); },
          &error)) {
    std::fprintf(stderr, "catalogue_fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Escaping, of the text as one field.
  const std::string escaped = rytrace::EscapeField(text);
  RY_FUZZ_CHECK(!HasControl(escaped));
  RY_FUZZ_CHECK(rytrace::UnescapeField(escaped) == text);

  // Line by line, as the catalogue reads them.
  bool all_lines = true;
  size_t entries = 0;
  std::set<std::pair<std::string, uint16_t>> keys;
  size_t error_lines = 0;
  std::set<uint32_t> error_numbers;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line.substr(0, sizeof rytrace::kErrorLineTag) ==
        std::string(rytrace::kErrorLineTag) + "\t") {
      // A platform error's name: it parses alone exactly when it parses in the whole text, and
      // writes back to a line that names the same error alike.
      rytrace::Catalogue one;
      std::string problem;
      if (!one.Parse(line, "line", &problem)) {
        RY_FUZZ_CHECK(!problem.empty());
        all_lines = false;
        continue;
      }
      const std::string_view rest = line.substr(sizeof rytrace::kErrorLineTag);
      const std::string number_text(rest.substr(0, rest.find('\t')));
      const uint32_t number =
          static_cast<uint32_t>(std::strtoull(number_text.c_str(), nullptr, 10));
      const char* name = one.ErrorName(number);
      RY_FUZZ_CHECK(name != nullptr);
      rytrace::Catalogue again;
      RY_FUZZ_CHECK(again.Parse(rytrace::ErrorNameLine(number, name), "again", &problem));
      RY_FUZZ_CHECK(again.ErrorName(number) != nullptr &&
                    std::string(again.ErrorName(number)) == name);
      ++error_lines;
      error_numbers.insert(number);
      continue;
    }
    rytrace::CatalogueEntry entry;
    std::string problem;
    if (!rytrace::ParseCatalogueLine(line, &entry, &problem)) {
      RY_FUZZ_CHECK(!problem.empty());
      all_lines = false;
      continue;
    }
    const std::string written = rytrace::CatalogueLine(entry);
    for (char c : written)
      RY_FUZZ_CHECK(c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F));
    rytrace::CatalogueEntry again;
    RY_FUZZ_CHECK(rytrace::ParseCatalogueLine(written, &again, &problem));
    RY_FUZZ_CHECK(SameEntry(entry, again));
    RY_FUZZ_CHECK(rytrace::CatalogueLine(again) == written);
    ++entries;
    keys.emplace(std::string(reinterpret_cast<const char*>(&entry.guid), sizeof entry.guid),
                 entry.number);
    // Pieces of the format text refer only to arguments its kinds have, once it passes the check.
    if (rytrace::CheckFormat(entry.format, entry.kinds).empty()) {
      for (const rytrace::FormatPiece& piece : rytrace::ParseFormat(entry.format))
        if (piece.type == rytrace::FormatPiece::Type::kArgument)
          RY_FUZZ_CHECK(piece.argument < entry.kinds.size());
    }
  }

  rytrace::Catalogue catalogue;
  std::string error;
  const bool parsed = catalogue.Parse(text, "fuzz", &error);
  RY_FUZZ_CHECK(parsed == error.empty());
  RY_FUZZ_CHECK(parsed ==
                (all_lines && entries == keys.size() && error_lines == error_numbers.size()));
  if (parsed) {
    RY_FUZZ_CHECK(catalogue.entries().size() == keys.size());
    RY_FUZZ_CHECK(catalogue.hash() == rytrace::HashCatalogueText(text));
    bool plain = true;
    for (const rytrace::CatalogueEntry& entry : catalogue.entries()) {
      RY_FUZZ_CHECK(catalogue.Find(entry.guid, entry.number) == &entry);
      plain = plain && !HasControl(entry.component) && !HasControl(entry.format);
    }
    // The records this catalogue knows, and a few it may not.
    for (size_t i = 0; i < g_records.size(); ++i) {
      const std::vector<uint8_t>& record = g_records[i];
      platform::TraceMessageView known;
      std::string why;
      if (i >= 4 && (!platform::ParseTraceMessage(record.data(), record.size(), &known, &why) ||
                     catalogue.Find(known.guid, known.number) == nullptr))
        continue;
      if (plain) {
        ry_fuzz::ShowRecord(&catalogue, record.data(), record.size());
      } else {
        platform::TraceMessageView view;
        std::string why;
        if (platform::ParseTraceMessage(record.data(), record.size(), &view, &why))
          (void)rytrace::FormatMessage(&catalogue, view);
      }
    }
  }
  return 0;
}
