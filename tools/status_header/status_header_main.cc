// Writes the plugins' C header of the host's statuses, plugin-api/ry_status.h, from the host's
// status list (base/status.def): one RY_STATUS_<NAME> macro per status, with its text.
//
//   status_header OUTPUT          writes the header
//   status_header --check FILE    exit 0 when FILE is what would be written, 1 when it is not
//
// The header is kept in the tree, where plugin authors read it and the SDK installs it; a test
// runs --check on it, so a status added to the list without the header written again fails.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/status.h"
#include "tools/common/command_line.h"

namespace {

constexpr char kHelp[] =
    "usage: status_header OUTPUT\n"
    "       status_header --check FILE\n"
    "Writes the plugins' C header of the host's statuses (ry_status.h) from the status list.\n"
    "  --check FILE  compare FILE with the header instead: exit 0 when equal, 1 when not\n"
    "  --help        show this text\n"
    "  --version     show the version\n";

struct Entry {
  const char* c_name;
  ry::Status value;
  const char* text;
};

const Entry kEntries[] = {
#define RY_STATUS(name, c_name, code, text) {#c_name, ry::Status##name, text},
#define RY_PLATFORM_STATUS(name, c_name, value, platform_name, text) \
  {#c_name, ry::Status##name, text " (" #platform_name ")"},
#include "base/status.def"
#undef RY_STATUS
#undef RY_PLATFORM_STATUS
};

std::string Header() {
  std::string out =
      "/* The host's statuses as plugins see them: every failure the host's operations return by\n"
      " * name. Written by tools/status_header from the host's status list; do not edit.\n"
      " *\n"
      " * A RyStatus is 0 for success; it is a failure exactly when it is negative (bit 63 set).\n"
      " * Own codes are 0x800000NN00000000. A failure of the platform underneath carries its code\n"
      " * in the low 32 bits with bit 43 set: 0x8300080000000000 for a Win32 error number,\n"
      " * 0x8500080000000000 for an NTSTATUS. */\n"
      "#ifndef RY_STATUS_H_\n"
      "#define RY_STATUS_H_\n"
      "\n"
      "#include <stdint.h>\n"
      "\n"
      "/* A 64-bit status: 0 success, negative failure, positive a success with something to say. "
      "*/\n"
      "typedef int64_t RyStatus;\n"
      "\n"
      "#define RY_STATUS_SUCCESS ((RyStatus)0)\n";
  for (const Entry& e : kEntries) {
    char value[24];
    std::snprintf(value, sizeof value, "0x%016" PRIX64, static_cast<uint64_t>(e.value));
    out += std::string("/* ") + e.text + ". */\n";
    out += std::string("#define RY_STATUS_") + e.c_name + " ((RyStatus)" + value + "ull)\n";
  }
  out += "\n#endif /* RY_STATUS_H_ */\n";
  return out;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

int Write(const rytools::CommandLine& cli, const std::string& output) {
  std::string temporary = output + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return cli.Fail("cannot write " + temporary);
  std::string text = Header();
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::remove(temporary.c_str());
    return cli.Fail("cannot write " + output);
  }
  return 0;
}

int Check(const rytools::CommandLine& cli, const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) return cli.Fail("cannot read " + path);
  if (text == Header()) return 0;
  return cli.Fail(path + " is not what the status list gives: write it again with status_header " +
                  path);
}

}  // namespace

int main(int argc, char** argv) {
  rytools::CommandLine cli("status_header", nullptr, kHelp);
  constexpr int kCheck = 256;
  std::string check;
  std::vector<std::string> operands;
  int exit_code = 0;
  bool go_on = cli.Parse(
      argc, argv, {{"check", 0, true, kCheck}},
      [&](int, const char* value) {
        check = value;
        return std::string();
      },
      &operands, &exit_code);
  if (!go_on) return exit_code;
  if (!check.empty()) {
    if (!operands.empty()) return cli.Usage("no operand goes with --check");
    return Check(cli, check);
  }
  if (operands.size() != 1) return cli.Usage("one OUTPUT file expected");
  return Write(cli, operands[0]);
}
