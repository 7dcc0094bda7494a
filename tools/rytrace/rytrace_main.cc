// rytrace: runs trace sessions for ryhost's provider and formats their messages.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/trace_session.h"
#include "platform/types.h"
#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/formatter.h"
#include "tools/rytrace/trace_file.h"

namespace rytrace {
namespace {

// The host's control GUID {BA6F61F9-7656-487E-848E-BAECFB6303D2}.
constexpr platform::Guid kHostControlGuid = {
    0xBA6F61F9, 0x7656, 0x487E, {0x84, 0x8E, 0xBA, 0xEC, 0xFB, 0x63, 0x03, 0xD2}};

constexpr int kUsageError = 2;
constexpr int kFailure = 1;
// How long `run` waits, after its command ended, for what the command's process had written.
constexpr int kFinalDrainMs = 3000;

constexpr char kMainHelp[] =
    "usage: rytrace COMMAND [OPTION...]\n"
    "\n"
    "Runs trace sessions that enable ryhost's trace provider and shows their messages.\n"
    "\n"
    "commands:\n"
    "  run [OPTION...] -- COMMAND [ARG...]  trace the process COMMAND starts, until it ends\n"
    "  start NAME [OPTION...]               run a named session until stopped or interrupted\n"
    "  stop NAME                            stop a named session\n"
    "  update NAME [--level N] [--flags X]  change the level or flags of a named session\n"
    "  format FILE                          show the messages of a trace file\n"
    "  catalogue                            list the trace points the catalogue knows\n"
    "\n"
    "Every command takes --help.\n";

constexpr char kRunHelp[] =
    "usage: rytrace run [--level N] [--flags X] [--output FILE [--force]] [--catalogue FILE] -- "
    "COMMAND [ARG...]\n"
    "\n"
    "Starts COMMAND with ryhost's trace provider enabled for its process only, prints each\n"
    "message as it arrives and exits with COMMAND's exit status (128+N when signal N ended it).\n"
    "When standard output is closed, printing stops and the trace file is still written.\n"
    "\n"
    "  --level N         level to enable, 1 to 5: 2 error, 3 warning, 4 information, 5 verbose\n"
    "                    (default 4)\n"
    "  --flags X         enable flags in hex, bit 0 set (default 0x1)\n"
    "  --output FILE     also keep the raw messages in a new trace file, each as it arrives\n"
    "  --force           let --output replace an existing file\n"
    "  --catalogue FILE  the message catalogue (default: ryhost.catalogue beside rytrace)\n";

constexpr char kStartHelp[] =
    "usage: rytrace start NAME [--level N] [--flags X] [--output FILE [--force]] [--catalogue "
    "FILE]\n"
    "\n"
    "Runs the session NAME in the foreground, enabling ryhost's trace provider in every process\n"
    "of this user, running already or started later, until `rytrace stop NAME` or an interrupt.\n"
    "NAME: letters, digits, '-', '_' and '.', not starting with '.'.\n"
    "\n"
    "  --level N         level to enable, 1 to 5 (default 4)\n"
    "  --flags X         enable flags in hex, bit 0 set (default 0x1)\n"
    "  --output FILE     also keep the raw messages in a new trace file, each as it arrives\n"
    "  --force           let --output replace an existing file\n"
    "  --catalogue FILE  the message catalogue (default: ryhost.catalogue beside rytrace)\n";

constexpr char kStopHelp[] =
    "usage: rytrace stop NAME\n"
    "\n"
    "Stops the running session NAME: its providers are disabled and it exits.\n";

constexpr char kUpdateHelp[] =
    "usage: rytrace update NAME [--level N] [--flags X]\n"
    "\n"
    "Changes the level, the flags or both that the running session NAME enables; what is not\n"
    "given keeps the session's current value.\n"
    "\n"
    "  --level N  level to enable, 1 to 5\n"
    "  --flags X  enable flags in hex, bit 0 set\n";

constexpr char kFormatHelp[] =
    "usage: rytrace format [--catalogue FILE] FILE\n"
    "\n"
    "Shows the messages of a trace file written by --output, one line each, reading it as it\n"
    "goes. A file that is cut short or malformed gives an error after the messages that could\n"
    "be read. FILE must be a regular file.\n";

constexpr char kCatalogueHelp[] =
    "usage: rytrace catalogue [--catalogue FILE]\n"
    "\n"
    "Prints the catalogue, one trace point per line, tab-separated: message GUID, number, level,\n"
    "component, argument kinds, format text.\n";

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "rytrace: %s\n", message.c_str());
  return code;
}

int Usage(const std::string& message, const char* command) {
  std::string hint = command != nullptr ? std::string(" (see rytrace ") + command + " --help)"
                                        : " (see rytrace --help)";
  return Fail(kUsageError, message + hint);
}

struct Options {
  uint8_t level = 4;
  uint32_t flags = 1;
  bool level_given = false;
  bool flags_given = false;
  bool force = false;
  std::string output;
  std::string catalogue;
  std::vector<std::string> positional;
  std::vector<std::string> command;  // after "--" (run)
  bool help = false;
};

// The host's levels, 1 (critical) to 5 (verbose); 0 would enable nothing.
bool ParseLevel(const std::string& text, uint8_t* level) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '5') return false;
  *level = static_cast<uint8_t>(text[0] - '0');
  return true;
}

bool ParseFlags(std::string text, uint32_t* flags) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text = text.substr(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  *flags = value;
  return true;
}

// Parses argv[first..]; `allowed` lists the options this command takes. With command_after_dash,
// everything after "--" (or from the first argument that is not an option) is the command to run.
bool ParseOptions(int argc, char** argv, int first, const std::vector<std::string>& allowed,
                  bool command_after_dash, const char* name, Options* options, int* exit_code) {
  auto takes = [&](const std::string& option) {
    for (const std::string& a : allowed)
      if (a == option) return true;
    return false;
  };
  auto bad = [&](const std::string& option, const std::string& value, const std::string& why) {
    *exit_code = Usage("bad value '" + value + "' for " + option + why, name);
    return false;
  };
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    if (arg == "--") {
      if (!command_after_dash) {
        *exit_code = Usage("unexpected '--'", name);
        return false;
      }
      for (int j = i + 1; j < argc; ++j) options->command.push_back(argv[j]);
      return true;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::string value;
      size_t equals = arg.find('=');
      bool inline_value = arg.compare(0, 2, "--") == 0 && equals != std::string::npos;
      std::string option = inline_value ? arg.substr(0, equals) : arg;
      if (!takes(option)) {
        *exit_code = Usage("unknown option '" + option + "'", name);
        return false;
      }
      if (option == "--force") {
        if (inline_value) {
          *exit_code = Usage("option --force takes no value", name);
          return false;
        }
        options->force = true;
        continue;
      }
      if (inline_value) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        *exit_code = Usage("option " + option + " needs a value", name);
        return false;
      }
      if (value.empty()) return bad(option, value, "");
      if (option == "--level") {
        if (!ParseLevel(value, &options->level)) return bad(option, value, ": levels are 1 to 5");
        options->level_given = true;
      }
      if (option == "--flags") {
        if (!ParseFlags(value, &options->flags)) return bad(option, value, "");
        if ((options->flags & 1) == 0)
          return bad(option, value,
                     ": bit 0 is clear, which enables none of the host's trace points");
        options->flags_given = true;
      }
      if (option == "--output") options->output = value;
      if (option == "--catalogue") options->catalogue = value;
      continue;
    }
    if (command_after_dash) {
      for (int j = i; j < argc; ++j) options->command.push_back(argv[j]);
      return true;
    }
    options->positional.push_back(arg);
  }
  return true;
}

// Turns records into lines on stdout, keeps them in a trace file when asked and counts the lost.
class Printer {
 public:
  explicit Printer(const Catalogue* catalogue) : catalogue_(catalogue) {}

  bool OpenOutput(const std::string& path, bool replace, std::string* error) {
    if (path.empty()) return true;
    file_ = std::make_unique<TraceFileWriter>();
    return file_->Open(path, replace, error);
  }

  // The record goes to the file first, so a line on the terminal means it is in the file.
  void OnRecord(const uint8_t* record, size_t size) {
    if (file_ != nullptr) file_->Write(record, size);
    platform::TraceRecordHeader header;
    if (size < sizeof header) return;
    std::memcpy(&header, record, sizeof header);
    if (header.type == platform::kTraceRecordLost && size == sizeof(platform::TraceLostRecord)) {
      platform::TraceLostRecord lost;
      std::memcpy(&lost, record, sizeof lost);
      lost_ += lost.count;
      return;
    }
    if (!printing_) return;
    platform::TraceMessageView view;
    std::string why;
    std::string line = platform::ParseTraceMessage(record, size, &view, &why)
                           ? FormatMessage(catalogue_, view)
                           : "malformed message: " + why;
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      // A reader that went away (EPIPE) ends the printing quietly; other failures are reported.
      printing_ = false;
      if (errno != EPIPE) stdout_error_ = errno;
    }
  }

  // Reports the lost messages and closes the trace file; false when the file or standard output
  // could not be written.
  bool Finish() {
    if (printing_ && std::fflush(stdout) != 0 && errno != EPIPE) stdout_error_ = errno;
    bool ok = true;
    if (stdout_error_ != 0) {
      Fail(kFailure,
           std::string("writing standard output failed: ") + std::strerror(stdout_error_));
      ok = false;
    }
    if (lost_ != 0)
      std::fprintf(stderr, "rytrace: %llu message(s) lost\n",
                   static_cast<unsigned long long>(lost_));
    std::string error;
    if (file_ != nullptr && !file_->Close(&error)) {
      Fail(kFailure, error);
      ok = false;
    }
    return ok;
  }

 private:
  const Catalogue* catalogue_;
  std::unique_ptr<TraceFileWriter> file_;
  uint64_t lost_ = 0;
  bool printing_ = true;
  int stdout_error_ = 0;
};

// The catalogue to format with; a missing one is a warning for the commands that still show
// messages (in hex).
std::unique_ptr<Catalogue> LoadCatalogue(const std::string& path, bool required, int* exit_code) {
  auto catalogue = std::make_unique<Catalogue>();
  std::string error;
  std::string file = path.empty() ? DefaultCataloguePath() : path;
  if (catalogue->Load(file, &error)) return catalogue;
  if (required) {
    *exit_code = Fail(kFailure, error);
    return nullptr;
  }
  std::fprintf(stderr, "rytrace: warning: %s; messages are shown in hex\n", error.c_str());
  return std::make_unique<Catalogue>();
}

// COMMAND's path as execv needs it: itself when it names a path, else found in PATH.
bool FindExecutable(const std::string& command, std::string* path) {
  if (command.find('/') != std::string::npos) {
    *path = command;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + command;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Called on the session's thread for a process the session could not admit.
void ReportNotAdmitted(uint32_t pid, const std::string& reason) {
  std::fprintf(stderr, "rytrace: process %u could not be traced: %s\n", pid, reason.c_str());
}

volatile sig_atomic_t g_child = 0;

void ForwardSignal(int signal_number) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), signal_number);
}

int Run(int argc, char** argv) {
  Options options;
  int code = 0;
  if (!ParseOptions(argc, argv, 2, {"--level", "--flags", "--output", "--force", "--catalogue"},
                    true, "run", &options, &code))
    return code;
  if (options.help) {
    std::fputs(kRunHelp, stdout);
    return 0;
  }
  if (options.command.empty()) return Usage("missing the command to run", "run");
  std::string path;
  if (!FindExecutable(options.command[0], &path))
    return Fail(127, options.command[0] + ": command not found");
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(options.catalogue, false, &code);
  Printer printer(catalogue.get());
  std::string error;
  if (!printer.OpenOutput(options.output, options.force, &error)) return Fail(kFailure, error);

  std::vector<char*> child_argv;
  for (std::string& arg : options.command) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);

  // The child waits on `go` until the session that admits it runs; `failed` carries an exec error.
  int go[2], failed[2];
  if (pipe2(go, O_CLOEXEC) != 0 || pipe2(failed, O_CLOEXEC) != 0)
    return Fail(kFailure, std::string("pipe: ") + std::strerror(errno));
  pid_t child = fork();
  if (child < 0) return Fail(kFailure, std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    close(go[1]);
    close(failed[0]);
    char byte;
    ssize_t got;
    do {
      got = read(go[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) execv(path.c_str(), child_argv.data());
    int error_number = got == 1 ? errno : ECANCELED;
    ssize_t ignored = write(failed[1], &error_number, sizeof error_number);
    (void)ignored;
    _exit(error_number == ENOENT ? 127 : 126);
  }
  close(go[0]);
  close(failed[1]);
  g_child = child;
  signal(SIGINT, SIG_IGN);  // the terminal sends it to the command too; its end ends the run
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);  // a closed standard output ends the printing, not the run
  signal(SIGTERM, ForwardSignal);
  signal(SIGHUP, ForwardSignal);

  platform::TraceSessionOptions session_options;
  session_options.name = "run-" + std::to_string(getpid());
  session_options.process_filter = static_cast<uint32_t>(child);
  std::unique_ptr<platform::TraceSession> session = platform::TraceSession::Start(
      session_options, [&printer](const uint8_t* r, size_t n) { printer.OnRecord(r, n); }, &error);
  if (session == nullptr) {
    close(go[1]);  // the child ends without running the command
    waitpid(child, nullptr, 0);
    return Fail(kFailure, error);
  }
  session->SetAdmissionFailureHandler(ReportNotAdmitted);
  session->Enable(kHostControlGuid, options.level, options.flags);
  char byte = 1;
  ssize_t ignored = write(go[1], &byte, 1);
  (void)ignored;
  close(go[1]);

  int exec_error = 0;
  ssize_t got;
  do {
    got = read(failed[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(failed[0]);

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  session->WaitForProcessEnd(static_cast<uint32_t>(child), kFinalDrainMs);
  session->Stop();
  bool written = printer.Finish();
  if (got == static_cast<ssize_t>(sizeof exec_error))
    return Fail(exec_error == ENOENT ? 127 : 126,
                "cannot run " + options.command[0] + ": " + std::strerror(exec_error));
  int exit_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : kFailure;
  if (!written && exit_status == 0) exit_status = kFailure;
  return exit_status;
}

int Start(int argc, char** argv) {
  Options options;
  int code = 0;
  if (!ParseOptions(argc, argv, 2, {"--level", "--flags", "--output", "--force", "--catalogue"},
                    false, "start", &options, &code))
    return code;
  if (options.help) {
    std::fputs(kStartHelp, stdout);
    return 0;
  }
  if (options.positional.size() != 1)
    return Usage(options.positional.empty() ? "missing the session name" : "too many arguments",
                 "start");
  const std::string& name = options.positional[0];
  if (!platform::IsValidTraceSessionName(name))
    return Usage("invalid session name '" + name + "'", "start");
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(options.catalogue, false, &code);
  Printer printer(catalogue.get());
  std::string error;
  if (!printer.OpenOutput(options.output, options.force, &error)) return Fail(kFailure, error);

  signal(SIGPIPE, SIG_IGN);  // a closed standard output ends the printing, not the session
  // Interrupts arrive through a signalfd; the session's thread starts with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  int stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd < 0 || stop_fd < 0)
    return Fail(kFailure, std::string("signalfd: ") + std::strerror(errno));

  platform::TraceSessionOptions session_options;
  session_options.name = name;
  std::unique_ptr<platform::TraceSession> session = platform::TraceSession::Start(
      session_options, [&printer](const uint8_t* r, size_t n) { printer.OnRecord(r, n); }, &error);
  if (session == nullptr) return Fail(kFailure, error);
  session->SetStopRequestHandler([stop_fd] {
    uint64_t one = 1;
    ssize_t ignored = write(stop_fd, &one, sizeof one);
    (void)ignored;
  });
  session->SetAdmissionFailureHandler(ReportNotAdmitted);
  session->Enable(kHostControlGuid, options.level, options.flags);
  std::fprintf(stderr, "rytrace: session '%s' is running; stop it with: rytrace stop %s\n",
               name.c_str(), name.c_str());

  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  session->Stop();
  return printer.Finish() ? 0 : kFailure;
}

int StopOrUpdate(int argc, char** argv, bool update) {
  Options options;
  int code = 0;
  const char* name = update ? "update" : "stop";
  std::vector<std::string> allowed;
  if (update) allowed = {"--level", "--flags"};
  if (!ParseOptions(argc, argv, 2, allowed, false, name, &options, &code)) return code;
  if (options.help) {
    std::fputs(update ? kUpdateHelp : kStopHelp, stdout);
    return 0;
  }
  if (options.positional.size() != 1)
    return Usage(options.positional.empty() ? "missing the session name" : "too many arguments",
                 name);
  if (update && !options.level_given && !options.flags_given)
    return Usage("nothing to change: give --level or --flags", name);
  std::string error;
  // 0 asks the session to keep the value it has.
  bool ok = update ? platform::RequestTraceSessionUpdate(
                         options.positional[0], options.level_given ? options.level : 0,
                         options.flags_given ? options.flags : 0, &error)
                   : platform::RequestTraceSessionStop(options.positional[0], &error);
  return ok ? 0 : Fail(kFailure, error);
}

int Format(int argc, char** argv) {
  Options options;
  int code = 0;
  if (!ParseOptions(argc, argv, 2, {"--catalogue"}, false, "format", &options, &code)) return code;
  if (options.help) {
    std::fputs(kFormatHelp, stdout);
    return 0;
  }
  if (options.positional.size() != 1)
    return Usage(options.positional.empty() ? "missing the trace file" : "too many arguments",
                 "format");
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(options.catalogue, false, &code);
  Printer printer(catalogue.get());
  std::string error;
  bool ok = ReadTraceFile(
      options.positional[0], [&printer](const uint8_t* r, size_t n) { printer.OnRecord(r, n); },
      &error);
  bool finished = printer.Finish();
  if (!ok) return Fail(kFailure, options.positional[0] + ": " + error);
  return finished ? 0 : kFailure;
}

int PrintCatalogue(int argc, char** argv) {
  Options options;
  int code = 0;
  if (!ParseOptions(argc, argv, 2, {"--catalogue"}, false, "catalogue", &options, &code))
    return code;
  if (options.help) {
    std::fputs(kCatalogueHelp, stdout);
    return 0;
  }
  if (!options.positional.empty()) return Usage("too many arguments", "catalogue");
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(options.catalogue, true, &code);
  if (catalogue == nullptr) return code;
  for (const CatalogueEntry& entry : catalogue->entries())
    std::printf("%s\n", CatalogueLine(entry).c_str());
  return std::fflush(stdout) == 0 ? 0 : kFailure;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage("missing command", nullptr);
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return 0;
  }
  if (command == "run") return Run(argc, argv);
  if (command == "start") return Start(argc, argv);
  if (command == "stop") return StopOrUpdate(argc, argv, false);
  if (command == "update") return StopOrUpdate(argc, argv, true);
  if (command == "format") return Format(argc, argv);
  if (command == "catalogue") return PrintCatalogue(argc, argv);
  return Usage("unknown command '" + command + "'", nullptr);
}

}  // namespace
}  // namespace rytrace

int main(int argc, char** argv) {
  return rytrace::Main(argc, argv);
}
