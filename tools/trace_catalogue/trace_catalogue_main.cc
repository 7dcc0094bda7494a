// Writes the message catalogue file from the trace points the host declares
// (ry::trace::kCatalogue): one line per point, in declaration order, then the names of the
// platform's errors (platform/errors.def) that messages carry.
//
//   trace_catalogue OUTPUT
//
// Fails, naming the points, when two share a message GUID and number, or when a format text
// refers to an argument the point does not have or shows one in a way its kind does not allow.

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/rytrace/catalogue.h"
#include "trace/catalogue.h"

namespace {

struct ErrorName {
  uint32_t number;
  const char* name;
};
constexpr ErrorName kErrorNames[] = {
#define RY_WIN32_ERROR(name, number) {number, #name},
#include "platform/errors.def"
#undef RY_WIN32_ERROR
};

int Generate(const char* output) {
  std::vector<rytrace::CatalogueEntry> entries;
  std::map<std::pair<std::string, uint16_t>, const char*> seen;
  int problems = 0;
  for (const ry::trace::CatalogueEntry& point : ry::trace::kCatalogue) {
    const ry::trace::ComponentInfo& component = ry::trace::InfoOf(point.component);
    rytrace::CatalogueEntry entry;
    entry.guid = component.guid;
    entry.number = point.number;
    entry.level = static_cast<uint8_t>(point.level);
    entry.component = component.name;
    entry.format = point.format;
    std::string kinds = point.kinds;
    if (kinds != "-") {
      size_t start = 0;
      for (;;) {
        size_t end = kinds.find(',', start);
        std::string name = kinds.substr(start, end == std::string::npos ? end : end - start);
        rytrace::Kind kind;
        if (!rytrace::KindFromName(name, &kind)) {
          std::fprintf(stderr, "trace_catalogue: %s: unknown argument kind '%s'\n", point.name,
                       name.c_str());
          ++problems;
        }
        entry.kinds.push_back(kind);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    std::string problem = rytrace::CheckFormat(entry.format, entry.kinds);
    if (!problem.empty()) {
      std::fprintf(stderr, "trace_catalogue: %s: format text: %s\n", point.name, problem.c_str());
      ++problems;
    }
    auto key = std::make_pair(rytrace::GuidText(entry.guid), entry.number);
    auto [it, added] = seen.emplace(key, point.name);
    if (!added) {
      std::fprintf(stderr, "trace_catalogue: %s and %s are both %s message %u\n", it->second,
                   point.name, component.name, unsigned{point.number});
      ++problems;
    }
    entries.push_back(std::move(entry));
  }
  if (problems != 0) return 1;

  std::string temporary = std::string(output) + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    std::perror(temporary.c_str());
    return 1;
  }
  std::fprintf(file,
               "# ryhost trace message catalogue, generated from the trace point declarations.\n"
               "# message GUID, number, level, component, argument kinds, format text\n");
  for (const rytrace::CatalogueEntry& entry : entries)
    std::fprintf(file, "%s\n", rytrace::CatalogueLine(entry).c_str());
  std::fprintf(file, "# platform error number, name\n");
  for (const ErrorName& error : kErrorNames)
    std::fprintf(file, "%s\n", rytrace::ErrorNameLine(error.number, error.name).c_str());
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), output) != 0) {
    std::perror(output);
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trace_catalogue OUTPUT\n");
    return 2;
  }
  return Generate(argv[1]);
}
