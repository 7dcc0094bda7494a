// Process services on POSIX: the process parameters, exit and fast-fail.

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/utf_codec.h"
#include "platform/posix/command_line_posix.h"
#include "platform/process.h"

namespace platform {
namespace posix {
namespace {

std::u16string FromUtf8Lenient(const std::string& s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  utf::Result size = utf::Utf8ToUtf16(bytes, s.size(), nullptr, 0, false);
  std::u16string out(size.units, u'\0');
  utf::Utf8ToUtf16(bytes, s.size(), out.data(), out.size(), false);
  return out;
}

// The argv the C runtime was started with, captured before main.
std::vector<std::string>* g_argv = nullptr;

void CaptureArgv(int argc, char** argv, char**) {
  g_argv = new std::vector<std::string>;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    g_argv->push_back(argv[i]);
}

__attribute__((section(".init_array"), used)) void (*g_capture_argv)(int, char**,
                                                                     char**) = CaptureArgv;

std::vector<std::string> ReadArgv() {
  if (g_argv != nullptr) return *g_argv;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

}  // namespace

std::u16string BuildCommandLine(const std::vector<std::string>& argv) {
  std::u16string line;
  for (size_t a = 0; a < argv.size(); ++a) {
    if (a > 0) line.push_back(u' ');
    std::u16string arg = FromUtf8Lenient(argv[a]);
    bool plain = !arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos;
    if (plain) {
      line += arg;
      continue;
    }
    line.push_back(u'"');
    size_t backslashes = 0;
    for (char16_t c : arg) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') {
        line.append(backslashes * 2 + 1, u'\\');
        line.push_back(u'"');
      } else {
        line.append(backslashes, u'\\');
        line.push_back(c);
      }
      backslashes = 0;
    }
    line.append(backslashes * 2, u'\\');
    line.push_back(u'"');
  }
  return line;
}

}  // namespace posix

namespace {

struct Parameters {
  std::u16string command_line;
  std::u16string image_path;
  ProcessParameters view;
};

Parameters* BuildParameters() {
  auto* p = new Parameters;
  std::vector<std::string> argv = posix::ReadArgv();
  // Linux turns an exec with an empty argv into one empty argument; read that back as empty.
  if (argv.size() == 1 && argv[0].empty()) argv.clear();
  p->command_line = posix::BuildCommandLine(argv);
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  std::string image = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  p->image_path = posix::FromUtf8Lenient(image);
  p->view.CommandLine = {p->command_line.c_str(), p->command_line.size() * 2};
  p->view.ImagePathName = {p->image_path.c_str(), p->image_path.size() * 2};
  return p;
}

}  // namespace

uint32_t GetCurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

const ProcessParameters& GetProcessParameters() {
  static Parameters* parameters = BuildParameters();
  return parameters->view;
}

void ExitProcess(uint32_t code) {
  std::fflush(nullptr);
  std::exit(ExitStatusOf(code));
}

void FastFail(uint32_t code) {
  char line[64];
  int n = std::snprintf(line, sizeof line, kFastFailMessage, code);
  if (n > 0) {
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)ignored;
  }
  signal(SIGABRT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGABRT);
  _exit(128 + SIGABRT);
}

}  // namespace platform
