// ryversion: writes a module's version resource as a C or C++ source that the build compiles into
// the module (see cmake/ry_version.cmake), or for Windows images as a resource script for the
// resource compiler, with the resource's bytes in a file beside it (FILE.bin).
//
// Without --translation the list is {0x0409, 1200}. Without --string there is one table, keyed
// by the first translation, whose "FileVersion" is the file version as four numbers. VALUE is
// UTF-8 and may use the escapes \uXXXX and \\. --blob takes the resource bytes from FILE as they
// are (for damaged resources in tests) and ignores the tree options.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/ryversion/version_tree.h"

namespace {

using rytools::CommandLine;
using rytools::kExitFailure;

constexpr char kTool[] = "ryversion";

constexpr char kHelp[] =
    "usage: ryversion --output FILE [OPTION...]\n"
    "\n"
    "Writes a module's version resource as a C source (valid C++ too) whose assembly puts the\n"
    "resource into the note section \".note.ryhost.resource\". FILE is left untouched when it\n"
    "already holds the same source.\n"
    "\n"
    "  -o, --output FILE              the source to write\n"
    "      --format note|rc           an ELF note source (default), or a resource script for\n"
    "                                 Windows images with the bytes in FILE.bin\n"
    "      --file-version A.B.C.D     the file and product version (default 0.0.0.0)\n"
    "      --file-type app|dll        the fixed information's file type (default app)\n"
    "      --translation LLLLCCCC     a language and code page in hex, repeatable (default\n"
    "                                 040904b0)\n"
    "      --string LLLLCCCC/NAME=VALUE\n"
    "                                 a string of the table LLLLCCCC, repeatable; VALUE is UTF-8\n"
    "                                 with the escapes \\uXXXX and \\\\ (default: one table of\n"
    "                                 the first translation with FileVersion)\n"
    "      --no-string-file-info      leave out the string tables\n"
    "      --no-var-file-info         leave out the translation list\n"
    "      --blob FILE                the resource's bytes from FILE as they are\n"
    "      --resource-name N          the resource's name (default 1)\n"
    "      --resource-language N      the resource's language (default 0)\n"
    "      --comment TEXT             what the source says it belongs to\n"
    "\n"
    "Exit status: 0 when the source was written, 1 when a file could not be read or written,\n"
    "2 for a usage error.\n";

enum OptionId {
  kOutput = 256,
  kFormat,
  kFileVersion,
  kFileType,
  kTranslation,
  kString,
  kNoStringFileInfo,
  kNoVarFileInfo,
  kBlob,
  kResourceName,
  kResourceLanguage,
  kComment,
};

const std::vector<rytools::OptionSpec> kOptions = {
    {"output", 'o', true, kOutput},
    {"format", 0, true, kFormat},
    {"file-version", 0, true, kFileVersion},
    {"file-type", 0, true, kFileType},
    {"translation", 0, true, kTranslation},
    {"string", 0, true, kString},
    {"no-string-file-info", 0, false, kNoStringFileInfo},
    {"no-var-file-info", 0, false, kNoVarFileInfo},
    {"blob", 0, true, kBlob},
    {"resource-name", 0, true, kResourceName},
    {"resource-language", 0, true, kResourceLanguage},
    {"comment", 0, true, kComment},
};

struct Options {
  std::string output;
  std::string blob;
  std::string comment = "a module";
  bool resource_script = false;  // --format rc
  ryversion::Stamp stamp;
  uint16_t resource_name = 1;
  uint16_t resource_language = 0;
  bool strings_given = false;
};

// A number 0..65535, decimal or (0x) hex.
bool ParseUint16(const std::string& text, uint16_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFF) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

std::string VersionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string Bad(const char* option, const std::string& value, const std::string& want) {
  return "bad value '" + value + "' for --" + option + ": " + want;
}

std::string AddString(const std::string& s, Options* options) {
  size_t slash = s.find('/'), equals = s.find('=');
  uint16_t language, code_page;
  if (slash == std::string::npos || equals == std::string::npos || equals < slash ||
      !ryversion::ParseTranslation(s.substr(0, slash), &language, &code_page))
    return Bad("string", s, "LLLLCCCC/NAME=VALUE");
  std::u16string name, text;
  if (!ryversion::ParseText(s.substr(slash + 1, equals - slash - 1), &name) || name.empty() ||
      !ryversion::ParseText(s.substr(equals + 1), &text))
    return Bad("string", s, "NAME must not be empty; the escapes are \\uXXXX and \\\\");
  std::string key = s.substr(0, slash);
  ryversion::Stamp::Table* table = nullptr;
  for (auto& t : options->stamp.tables)
    if (t.key == key) table = &t;
  if (table == nullptr) {
    options->stamp.tables.push_back({key, {}});
    table = &options->stamp.tables.back();
  }
  table->strings.push_back({name, text});
  options->strings_given = true;
  return {};
}

std::string Handle(int id, const std::string& value, Options* options) {
  switch (id) {
    case kOutput:
      if (value.empty()) return Bad("output", value, "a file name");
      options->output = value;
      return {};
    case kFormat:
      if (value != "note" && value != "rc") return Bad("format", value, "note or rc");
      options->resource_script = value == "rc";
      return {};
    case kFileVersion:
      if (!ryversion::ParseVersion(value, &options->stamp.version))
        return Bad("file-version", value, "one to four numbers 0 to 65535, as 1.2.3.4");
      return {};
    case kFileType:
      if (value == "app")
        options->stamp.file_type = ryversion::kFileTypeApp;
      else if (value == "dll")
        options->stamp.file_type = ryversion::kFileTypeDll;
      else
        return Bad("file-type", value, "app or dll");
      return {};
    case kTranslation: {
      uint16_t language, code_page;
      if (!ryversion::ParseTranslation(value, &language, &code_page))
        return Bad("translation", value, "8 hex digits, language then code page");
      options->stamp.translations.push_back({language, code_page});
      return {};
    }
    case kString: return AddString(value, options);
    case kNoStringFileInfo: options->stamp.string_file_info = false; return {};
    case kNoVarFileInfo: options->stamp.var_file_info = false; return {};
    case kBlob:
      if (value.empty()) return Bad("blob", value, "a file name");
      options->blob = value;
      return {};
    case kResourceName:
      if (!ParseUint16(value, &options->resource_name))
        return Bad("resource-name", value, "a number 0 to 65535");
      return {};
    case kResourceLanguage:
      if (!ParseUint16(value, &options->resource_language))
        return Bad("resource-language", value, "a number 0 to 65535");
      return {};
    case kComment: options->comment = value; return {};
  }
  return "unknown option";
}

// Reads a whole file; false with errno set.
bool ReadWhole(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    bytes->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Writes text as the whole of path: into a new file beside it, renamed over it once complete,
// so that a build that stops half way never leaves half a source. False with errno set.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  int saved = errno;
  if (close(fd) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

int Run(int argc, char** argv) {
  CommandLine line(kTool, nullptr, kHelp);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  auto handler = [&options](int id, const char* value) {
    return Handle(id, value != nullptr ? value : "", &options);
  };
  if (!line.Parse(argc, argv, kOptions, handler, &operands, &code)) return code;
  if (!operands.empty()) return line.Usage("unexpected argument '" + operands[0] + "'");
  if (options.output.empty()) return line.Usage("missing --output FILE");

  std::vector<uint8_t> resource;
  if (!options.blob.empty()) {
    std::string bytes;
    if (!ReadWhole(options.blob, &bytes))
      return line.Fail("cannot read " + options.blob + ": " + std::strerror(errno));
    resource.assign(bytes.begin(), bytes.end());
  } else {
    ryversion::Stamp& stamp = options.stamp;
    if (stamp.translations.empty()) stamp.translations.push_back({0x0409, 1200});
    if (!options.strings_given) {
      char key[9];
      std::snprintf(key, sizeof key, "%04x%04x", unsigned{stamp.translations[0].first},
                    unsigned{stamp.translations[0].second});
      std::string text = VersionText(stamp.version);
      stamp.tables.push_back({key, {{u"FileVersion", std::u16string(text.begin(), text.end())}}});
    }
    // The tree builder throws for what cannot be stored: a value that the table's encoding
    // cannot hold is the command line's fault, a tree beyond 16-bit lengths is too large.
    try {
      resource = ryversion::Serialize(ryversion::BuildTree(stamp));
    } catch (const std::invalid_argument& e) {
      return line.Usage(e.what());
    } catch (const std::length_error& e) {
      return line.Fail(std::string("the resource cannot be written: ") + e.what());
    }
  }

  // Each file is rewritten only on change, so that an unchanged resource does not relink the
  // module.
  auto write = [&line](const std::string& path, const std::string& text) {
    std::string old;
    if (ReadWhole(path, &old) && old == text) return 0;
    if (!WriteWhole(path, text))
      return line.Fail("cannot write " + path + ": " + std::strerror(errno));
    return 0;
  };
  std::string source;
  if (options.resource_script) {
    // The same bytes as the note, as a resource of type RT_VERSION (16) in the image's resource
    // section. The script names the bytes' file by the path the build gives.
    std::string bytes_file = options.output + ".bin";
    int code = write(bytes_file, std::string(resource.begin(), resource.end()));
    if (code != 0) return code;
    std::string quoted;
    for (char c : bytes_file) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const uint16_t language = options.resource_language;
    source = "// The version resource of " + options.comment + ", written by ryversion.\n" +
             "LANGUAGE " + std::to_string(language & 0x3FF) + ", " +
             std::to_string(language >> 10) + "\n" + std::to_string(options.resource_name) +
             " 16 \"" + quoted + "\"\n";
  } else {
    source = ryversion::NoteSource(resource, 16, options.resource_name, options.resource_language,
                                   options.comment);
  }
  return write(options.output, source);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ryversion: out of memory\n");
    return kExitFailure;
  }
}
