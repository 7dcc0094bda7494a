// ryversion: writes a module's version resource as a C or C++ source that the build compiles into
// the module (see cmake/ry_version.cmake), or for Windows images as a resource script for the
// resource compiler, with the resource's bytes in a file beside it (FILE.bin).
//
//   ryversion --output FILE [--format note|rc] [--file-version A.B.C.D] [--file-type app|dll]
//             [--translation LLLLCCCC]... [--string LLLLCCCC/NAME=VALUE]...
//             [--no-string-file-info] [--no-var-file-info]
//             [--blob FILE] [--resource-name N] [--resource-language N] [--comment TEXT]
//
// Without --translation the list is {0x0409, 1200}. Without --string there is one table, keyed
// by the first translation, whose "FileVersion" is the file version as four numbers. VALUE is
// UTF-8 and may use the escapes \uXXXX and \\. --blob takes the resource bytes from FILE as they
// are (for damaged resources in tests) and ignores the tree options.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ryversion/version_tree.h"

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "ryversion: " << message << "\n";
  std::exit(2);
}

uint16_t ParseUint16(const std::string& text, const char* what) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 0xFFFF) Fail(std::string("bad ") + what + ": " + text);
  return static_cast<uint16_t>(v);
}

std::string VersionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

int Run(int argc, char** argv) {
  std::string output, blob, comment = "a module", format = "note";
  ryversion::Stamp stamp;
  stamp.version = {0, 0, 0, 0};
  uint16_t resource_name = 1, resource_language = 0;
  bool strings_given = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--output") {
      output = value();
    } else if (arg == "--format") {
      format = value();
      if (format != "note" && format != "rc") Fail("bad format: " + format);
    } else if (arg == "--file-version") {
      std::string v = value();
      if (!ryversion::ParseVersion(v, &stamp.version)) Fail("bad version: " + v);
    } else if (arg == "--file-type") {
      std::string t = value();
      if (t == "app")
        stamp.file_type = ryversion::kFileTypeApp;
      else if (t == "dll")
        stamp.file_type = ryversion::kFileTypeDll;
      else
        Fail("bad file type: " + t);
    } else if (arg == "--translation") {
      std::string t = value();
      uint16_t language, code_page;
      if (!ryversion::ParseTranslation(t, &language, &code_page)) Fail("bad translation: " + t);
      stamp.translations.push_back({language, code_page});
    } else if (arg == "--string") {
      std::string s = value();
      size_t slash = s.find('/'), equals = s.find('=');
      uint16_t language, code_page;
      if (slash == std::string::npos || equals == std::string::npos || equals < slash ||
          !ryversion::ParseTranslation(s.substr(0, slash), &language, &code_page))
        Fail("bad string (want LLLLCCCC/NAME=VALUE): " + s);
      std::u16string name, text;
      if (!ryversion::ParseText(s.substr(slash + 1, equals - slash - 1), &name) || name.empty() ||
          !ryversion::ParseText(s.substr(equals + 1), &text))
        Fail("bad string text: " + s);
      std::string key = s.substr(0, slash);
      ryversion::Stamp::Table* table = nullptr;
      for (auto& t : stamp.tables)
        if (t.key == key) table = &t;
      if (table == nullptr) {
        stamp.tables.push_back({key, {}});
        table = &stamp.tables.back();
      }
      table->strings.push_back({name, text});
      strings_given = true;
    } else if (arg == "--no-string-file-info") {
      stamp.string_file_info = false;
    } else if (arg == "--no-var-file-info") {
      stamp.var_file_info = false;
    } else if (arg == "--blob") {
      blob = value();
    } else if (arg == "--resource-name") {
      resource_name = ParseUint16(value(), "resource name");
    } else if (arg == "--resource-language") {
      resource_language = ParseUint16(value(), "resource language");
    } else if (arg == "--comment") {
      comment = value();
    } else {
      Fail("unknown argument: " + arg);
    }
  }
  if (output.empty()) Fail("--output is required");

  std::vector<uint8_t> resource;
  if (!blob.empty()) {
    std::ifstream in(blob, std::ios::binary);
    if (!in) Fail("cannot read " + blob);
    resource.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    if (stamp.translations.empty()) stamp.translations.push_back({0x0409, 1200});
    if (!strings_given) {
      char key[9];
      std::snprintf(key, sizeof key, "%04x%04x", unsigned{stamp.translations[0].first},
                    unsigned{stamp.translations[0].second});
      std::string text = VersionText(stamp.version);
      stamp.tables.push_back({key, {{u"FileVersion", std::u16string(text.begin(), text.end())}}});
    }
    resource = ryversion::Serialize(ryversion::BuildTree(stamp));
  }

  std::string source;
  if (format == "rc") {
    // The same bytes as the note, as a resource of type RT_VERSION (16) in the image's resource
    // section. The script names the bytes' file by its absolute path, as the build gives it.
    std::string bytes_file = output + ".bin";
    std::ofstream bytes(bytes_file, std::ios::binary | std::ios::trunc);
    bytes.write(reinterpret_cast<const char*>(resource.data()),
                static_cast<std::streamsize>(resource.size()));
    bytes.close();
    if (!bytes) Fail("cannot write " + bytes_file);
    std::string quoted;
    for (char c : bytes_file) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    source = "// The version resource of " + comment + ", written by ryversion.\n" +
             "LANGUAGE " + std::to_string(resource_language & 0x3FF) + ", " +
             std::to_string(resource_language >> 10) + "\n" + std::to_string(resource_name) +
             " 16 \"" + quoted + "\"\n";
  } else {
    source = ryversion::NoteSource(resource, 16, resource_name, resource_language, comment);
  }
  // Rewrite only on change, so that an unchanged resource does not relink the module.
  std::ifstream existing(output, std::ios::binary);
  if (existing) {
    std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (old == source) return 0;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) Fail("cannot write " + output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}
