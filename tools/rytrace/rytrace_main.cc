// rytrace: runs trace sessions for ryhost's provider, lists them and formats their messages.
//
// Divisions: options shared by the commands; run; start; stop and update; list;
// format (and --follow); export; catalogue; the command table.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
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
#include "plugin-api/ry_levels.h"
#include "tools/common/command_line.h"
#include "tools/rytrace/catalogue.h"
#include "tools/rytrace/child_launcher.h"
#include "tools/rytrace/export.h"
#include "tools/rytrace/filter.h"
#include "tools/rytrace/formatter.h"
#include "tools/rytrace/help_texts.h"
#include "tools/rytrace/input_file.h"
#include "tools/rytrace/printer.h"
#include "tools/rytrace/trace_file.h"
#include "trace/control_guid.h"

namespace rytrace {
namespace {

using ry::kHostControlGuid;
using rytools::CommandLine;

constexpr char kTool[] = "rytrace";
// rytrace's own failures, told apart from the exit status of the command `run` runs, as the
// tools that run a command do (127 and 126 keep their usual meaning: not found, not runnable).
constexpr int kFailure = 125;
// How long `run` waits, after its command ended, for what the command's process had written.
constexpr int kFinalDrainMs = 3000;
// The longest `format --follow` waits before it looks at the file again without being woken.
constexpr int kFollowPollMs = 1000;

// ---------------------------------------------------------------------------------------------
// Options shared by the commands

enum OptionId {
  kLevel = 256,
  kFlags,
  kOutput,
  kForce,
  kCatalogueFile,
  kComponent,
  kPid,
  kJson,
  kColour,
  kTime,
  kFollow,
  kSummary,
  kChrome,
  kCtf,
};

const rytools::OptionSpec kLevelOption = {"level", 'l', true, kLevel};
const rytools::OptionSpec kFlagsOption = {"flags", 0, true, kFlags};
const std::vector<rytools::OptionSpec> kSessionOptions = {
    kLevelOption, kFlagsOption, {"output", 'o', true, kOutput}, {"force", 0, false, kForce}};
const std::vector<rytools::OptionSpec> kShowOptions = {{"catalogue", 0, true, kCatalogueFile},
                                                       {"component", 'c', true, kComponent},
                                                       {"pid", 'p', true, kPid},
                                                       {"json", 0, false, kJson},
                                                       {"color", 0, true, kColour},
                                                       {"colour", 0, true, kColour},
                                                       {"time", 0, true, kTime},
                                                       {"summary", 0, false, kSummary}};

// The first list is taken by value, so the shared constant lists stay as they are and the caller
// gets a joined copy.
std::vector<rytools::OptionSpec> Join(std::vector<rytools::OptionSpec> a,
                                      const std::vector<rytools::OptionSpec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Options {
  uint8_t level = 4;
  uint32_t flags = 1;
  bool level_given = false;
  bool flags_given = false;
  bool force = false;
  bool follow = false;
  std::string output;
  std::string catalogue;
  std::string chrome;
  std::string ctf;
  std::string colour = "auto";
  PrinterOptions show;
};

// The host's levels, 1 (critical) to 5 (verbose), by number or name as rycon takes them; 0
// would enable nothing.
bool ParseLevel(const std::string& text, uint8_t* level) {
  uint32_t parsed = 0;
  if (RyParseLevel(text.c_str(), &parsed) == 0) return false;
  *level = static_cast<uint8_t>(parsed);
  return true;
}

// Reads hex with or without a 0x prefix: "0x1F" becomes "1F", then 1, then 1 * 16 + 15 = 31.
// *flags is written only when the whole text is good.
bool ParseFlags(std::string text, uint32_t* flags) {
  // The prefix goes only when something follows it; a bare "0x" stays whole and fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text = text.substr(2);
  // Eight hex digits are 32 bits, so the sum below cannot overflow. Leading zeros count towards
  // the eight.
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

// Builds the handler's error text: option "level", value "7" and the reason ": levels are 1 to 5"
// give "bad value '7' for --level: levels are 1 to 5".
std::string Bad(const char* option, const std::string& value, const std::string& why = "") {
  return "bad value '" + value + "' for --" + option + why;
}

// Parses a command's options into *options; false with *code set when the command is over.
bool ParseCommand(const CommandLine& line, int argc, char** argv,
                  const std::vector<rytools::OptionSpec>& specs, Options* options,
                  std::vector<std::string>* operands, int* code, bool stop_at_operand = false) {
  auto handler = [options](int id, const char* raw) -> std::string {
    std::string value = raw != nullptr ? raw : "";
    switch (id) {
      case kLevel:
        if (!ParseLevel(value, &options->level))
          return Bad("level", value, ": levels are " RY_LEVEL_CHOICES);
        options->level_given = true;
        return {};
      case kFlags:
        if (!ParseFlags(value, &options->flags)) return Bad("flags", value);
        if ((options->flags & 1) == 0)
          return Bad("flags", value,
                     ": bit 0 is clear, which enables none of the host's trace points");
        options->flags_given = true;
        return {};
      case kOutput:
        if (value.empty()) return Bad("output", value);
        options->output = value;
        return {};
      case kForce: options->force = true; return {};
      case kFollow: options->follow = true; return {};
      case kCatalogueFile:
        if (value.empty()) return Bad("catalogue", value);
        options->catalogue = value;
        return {};
      case kComponent:
        return AddComponents(value, &options->show.filter) ? "" : Bad("component", value);
      case kPid:
        return AddPids(value, &options->show.filter)
                   ? ""
                   : Bad("pid", value, ": process ids are numbers above 0");
      case kJson: options->show.json = true; return {};
      case kSummary: options->show.summary = true; return {};
      case kChrome:
        if (value.empty()) return Bad("chrome", value);
        options->chrome = value;
        return {};
      case kCtf:
        if (value.empty()) return Bad("ctf", value);
        options->ctf = value;
        return {};
      case kColour: {
        bool ignored;
        if (!ParseColourChoice(value, &ignored))
          return Bad("color", value, ": auto, always or never");
        options->colour = value;
        return {};
      }
      case kTime:
        if (value == "local")
          options->show.style.time = TimeStyle::kLocal;
        else if (value == "utc")
          options->show.style.time = TimeStyle::kUtc;
        else if (value == "relative")
          options->show.style.time = TimeStyle::kRelative;
        else
          return Bad("time", value, ": local, utc or relative");
        return {};
    }
    return "unknown option";
  };
  options->show.style.time = TimeStyle::kLocal;
  if (!line.Parse(argc, argv, specs, handler, operands, code, stop_at_operand)) return false;
  if (options->show.json && options->show.summary) {
    *code = line.Usage("--summary folds text lines; it does not go with --json");
    return false;
  }
  ParseColourChoice(options->colour, &options->show.style.colour);
  return true;
}

// The catalogue to format with; a missing one is a warning for the commands that still show
// messages (in hex).
std::unique_ptr<Catalogue> LoadCatalogue(const CommandLine& line, const std::string& path,
                                         bool required, int* exit_code) {
  // Returns null only when required is set, with *exit_code filled in. The other callers can
  // therefore dereference the result without a check.
  auto catalogue = std::make_unique<Catalogue>();
  std::string error;
  std::string file = path.empty() ? DefaultCataloguePath() : path;
  if (catalogue->Load(file, &error)) return catalogue;
  if (required) {
    *exit_code = line.Fail(error);
    return nullptr;
  }
  line.Warn(error + "; messages are shown in hex");
  // A fresh catalogue is returned in place of the one whose Load failed, so nothing a partial load
  // may have left behind is used.
  return std::make_unique<Catalogue>();
}

// Warns of components the filter names that the catalogue does not have: they would show
// nothing.
void WarnOfUnknownComponents(const CommandLine& line, const Catalogue& catalogue,
                             const Filter& filter) {
  // With no catalogue loaded there are no names to compare with, and LoadCatalogue has already
  // warned.
  if (!catalogue.loaded()) return;
  for (const std::string& component : filter.components)
    if (!catalogue.HasComponent(component))
      line.Warn("the catalogue has no component '" + component + "'");
}

// ---------------------------------------------------------------------------------------------
// run

// Called on the session's thread for a process the session could not admit.
void ReportNotAdmitted(uint32_t pid, const std::string& reason) {
  std::fprintf(stderr, "rytrace: process %u could not be traced: %s\n", pid, reason.c_str());
}

int Run(int argc, char** argv) {
  CommandLine line(kTool, "run", kRunHelp, kFailure);
  Options options;
  std::vector<std::string> command;
  int code = 0;
  if (!ParseCommand(line, argc, argv, Join(kSessionOptions, kShowOptions), &options, &command,
                    &code, true))
    return code;
  if (command.empty()) return line.Usage("missing the command to run");
  std::string path;
  if (!FindExecutable(command[0], &path)) return line.Fail(command[0] + ": command not found", 127);
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(line, options.catalogue, false, &code);
  WarnOfUnknownComponents(line, *catalogue, options.show.filter);
  options.show.live = true;
  Printer printer(catalogue.get(), options.show);
  std::string error;
  if (!printer.OpenOutput(options.output, options.force, &error)) return line.Fail(error);

  std::vector<char*> child_argv;
  for (std::string& arg : command) child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);

  // The child waits until the session that admits it runs.
  HeldChild child;
  if (!StartHeldChild(path, child_argv.data(), &child, &error)) return line.Fail(error);
  ForwardSignalsTo(child.pid);
  signal(SIGINT, SIG_IGN);  // the terminal sends it to the command too; its end ends the run
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);  // a closed standard output ends the printing, not the run

  platform::TraceSessionOptions session_options;
  session_options.name = "run-" + std::to_string(getpid());
  session_options.process_filter = static_cast<uint32_t>(child.pid);
  std::unique_ptr<platform::TraceSession> session = platform::TraceSession::Start(
      session_options, [&printer](const uint8_t* r, size_t n) { printer.OnRecord(r, n); }, &error);
  if (session == nullptr) {
    CancelHeldChild(&child);  // the child ends without running the command
    return line.Fail(error);
  }
  session->SetAdmissionFailureHandler(ReportNotAdmitted);
  session->Enable(kHostControlGuid, options.level, options.flags);
  const int exec_error = ReleaseHeldChild(&child);
  const int status = WaitForChild(&child);
  session->WaitForProcessEnd(static_cast<uint32_t>(child.pid), kFinalDrainMs);
  session->Stop();
  bool written = printer.Finish();
  if (exec_error != 0)
    return line.Fail("cannot run " + command[0] + ": " + std::strerror(exec_error),
                     exec_error == ENOENT ? 127 : 126);
  int exit_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : kFailure;
  if (!written && exit_status == 0) exit_status = kFailure;
  return exit_status;
}

int Start(int argc, char** argv) {
  CommandLine line(kTool, "start", kStartHelp, kFailure);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  if (!ParseCommand(line, argc, argv, Join(kSessionOptions, kShowOptions), &options, &operands,
                    &code))
    return code;
  if (operands.size() != 1)
    return line.Usage(operands.empty() ? "missing the session name" : "too many arguments");
  const std::string& name = operands[0];
  if (!platform::IsValidTraceSessionName(name))
    return line.Usage("invalid session name '" + name + "'");
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(line, options.catalogue, false, &code);
  WarnOfUnknownComponents(line, *catalogue, options.show.filter);
  options.show.live = true;
  Printer printer(catalogue.get(), options.show);
  std::string error;
  if (!printer.OpenOutput(options.output, options.force, &error)) return line.Fail(error);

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
    return line.Fail(std::string("signalfd: ") + std::strerror(errno));

  platform::TraceSessionOptions session_options;
  session_options.name = name;
  std::unique_ptr<platform::TraceSession> session = platform::TraceSession::Start(
      session_options, [&printer](const uint8_t* r, size_t n) { printer.OnRecord(r, n); }, &error);
  if (session == nullptr) return line.Fail(error);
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

// ---------------------------------------------------------------------------------------------
// stop and update

int StopOrUpdate(int argc, char** argv, bool update) {
  CommandLine line(kTool, update ? "update" : "stop", update ? kUpdateHelp : kStopHelp, kFailure);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  std::vector<rytools::OptionSpec> specs;
  if (update) specs = {kLevelOption, kFlagsOption};
  if (!ParseCommand(line, argc, argv, specs, &options, &operands, &code)) return code;
  if (operands.size() != 1)
    return line.Usage(operands.empty() ? "missing the session name" : "too many arguments");
  if (update && !options.level_given && !options.flags_given)
    return line.Usage("nothing to change: give --level or --flags");
  std::string error;
  // 0 asks the session to keep the value it has.
  bool ok = update ? platform::RequestTraceSessionUpdate(
                         operands[0], options.level_given ? options.level : 0,
                         options.flags_given ? options.flags : 0, &error)
                   : platform::RequestTraceSessionStop(operands[0], &error);
  return ok ? 0 : line.Fail(error);
}

// ---------------------------------------------------------------------------------------------
// list

std::string Hex32(uint32_t value) {
  // "0x" and eight digits with the terminator take 11 bytes, so 16 are enough for any value.
  // Hex32(1) gives "0x00000001".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

int List(int argc, char** argv) {
  CommandLine line(kTool, "list", kListHelp, kFailure);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {{"json", 0, false, kJson}}, &options, &operands, &code))
    return code;
  if (!operands.empty()) return line.Usage("too many arguments");
  std::vector<platform::TraceSessionStatus> sessions;
  std::string error;
  if (!platform::ListTraceSessions(&sessions, &error)) return line.Fail(error);
  if (!options.show.json)
    std::printf("%-24s %5s %-10s %9s %10s %10s  %s\n", "NAME", "LEVEL", "FLAGS", "PROCESSES",
                "RECORDS", "LOST", "FOR");
  for (const platform::TraceSessionStatus& s : sessions) {
    bool enables = s.answered && s.enabled != 0;
    std::string level = enables ? std::to_string(s.level) : "-";
    std::string flags = enables ? Hex32(s.flags) : "-";
    std::string target =
        s.process_filter != 0 ? "process " + std::to_string(s.process_filter) : "every process";
    if (options.show.json) {
      auto number = [&](uint64_t v) { return s.answered ? std::to_string(v) : "null"; };
      std::printf(
          "{\"name\":%s,\"answered\":%s,\"level\":%s,\"flags\":%s,\"processes\":%s,"
          "\"records\":%s,\"lost\":%s,\"process_filter\":%s}\n",
          JsonString(s.name).c_str(), s.answered ? "true" : "false",
          enables ? level.c_str() : "null", enables ? std::to_string(s.flags).c_str() : "null",
          number(s.processes).c_str(), number(s.records).c_str(), number(s.lost).c_str(),
          s.answered && s.process_filter != 0 ? std::to_string(s.process_filter).c_str() : "null");
    } else if (!s.answered) {
      std::printf("%-24s %5s %-10s %9s %10s %10s  %s\n", s.name.c_str(), "?", "?", "?", "?", "?",
                  "(did not answer)");
    } else {
      std::printf("%-24s %5s %-10s %9u %10llu %10llu  %s\n", s.name.c_str(), level.c_str(),
                  flags.c_str(), s.processes, static_cast<unsigned long long>(s.records),
                  static_cast<unsigned long long>(s.lost), target.c_str());
    }
  }
  return std::fflush(stdout) == 0 ? 0 : kFailure;
}

// ---------------------------------------------------------------------------------------------
// format

// Waits, for `format --follow`, until the file grows, an interrupt comes, standard output goes
// away or the file shrinks.
class Follower {
 public:
  // Borrows line, fd and printer, which must outlive their use in Wait. Blocking the signals
  // changes the calling thread for good: from here on an interrupt no longer ends the process but
  // waits in signal_fd_.
  Follower(const CommandLine& line, const std::string& path, int fd, const Printer& printer)
      : line_(line), path_(path), fd_(fd), printer_(printer) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Without inotify (or a watch) the file is looked at every kFollowPollMs all the same.
    if (inotify_fd_ >= 0)
      inotify_add_watch(inotify_fd_, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
  }
  // fd_ is not closed here; Format opened it and closes it.
  ~Follower() {
    if (signal_fd_ >= 0) close(signal_fd_);
    if (inotify_fd_ >= 0) close(inotify_fd_);
  }

  // True to read on; false when interrupted, when nobody reads what is shown any more, or when
  // the file shrank (failed() tells).
  bool Wait(uint64_t bytes_read) {
    if (!printer_.printing()) return false;
    struct stat st;
    // A file shorter than what has been read was truncated, and reading on from the old position
    // would make no sense. With 4096 bytes read and a size of 1000, following ends with an error.
    if (fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < bytes_read) {
      line_.Fail(path_ + ": the file shrank while it was followed");
      failed_ = true;
      return false;
    }
    // Catches data that arrived after the last read, so no wake-up is needed for it. Only when the
    // size equals bytes_read is there a reason to sleep.
    if (fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > bytes_read) return true;
    // A pipe on standard output reports an error once its reader has closed it.
    pollfd fds[3] = {{signal_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    int ready;
    do {
      // poll skips a negative descriptor, so a missing inotify leaves just the timeout. POLLERR
      // and POLLHUP are reported even though standard output asks for no events.
      ready = poll(fds, 3, kFollowPollMs);
    } while (ready < 0 && errno == EINTR);
    // Tested before the file's events, so a file that keeps growing cannot hide an interrupt
    // noticed in the same wake-up.
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) return false;  // interrupted: done
    if (ready > 0 && (fds[2].revents & (POLLERR | POLLHUP)) != 0) return false;
    // The events only serve as a wake-up and their content is ignored. They must still be drained,
    // or the next poll would return at once; the descriptor is non-blocking, so the loop ends when
    // the queue is empty.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      alignas(inotify_event) char events[4096];
      while (read(inotify_fd_, events, sizeof events) > 0) {
      }
    }
    // A timeout also lands here. The reader then tries again, and if nothing new has come it can
    // simply call Wait once more.
    return true;
  }
  // Lets Format tell a shrunken file from an ordinary end such as an interrupt, since Wait returns
  // false for both.
  bool failed() const { return failed_; }

 private:
  const CommandLine& line_;
  std::string path_;
  int fd_;
  const Printer& printer_;
  int signal_fd_ = -1;
  int inotify_fd_ = -1;
  bool failed_ = false;
};

int Format(int argc, char** argv) {
  CommandLine line(kTool, "format", kFormatHelp, kFailure);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  std::vector<rytools::OptionSpec> specs =
      Join({{"follow", 'f', false, kFollow}, kLevelOption}, kShowOptions);
  if (!ParseCommand(line, argc, argv, specs, &options, &operands, &code)) return code;
  if (operands.size() != 1)
    return line.Usage(operands.empty() ? "missing the trace file" : "too many arguments");
  if (options.level_given) options.show.filter.max_level = options.level;
  const std::string& path = operands[0];
  std::string error;
  int fd = OpenRegularFile(path, &error);
  if (fd < 0) return line.Fail(path + ": " + error);
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(line, options.catalogue, false, &code);
  WarnOfUnknownComponents(line, *catalogue, options.show.filter);
  Printer printer(catalogue.get(), options.show);

  ReadOptions read;
  const Catalogue* used = catalogue.get();
  read.on_header = [&line, &path, used](const TraceFileHeader& header) {
    if (header.has_catalogue_hash && used->loaded() && header.catalogue_hash != used->hash())
      line.Warn(path + " was recorded with another catalogue (SHA-256 " +
                HashText(header.catalogue_hash) + "); messages may be shown wrongly or in hex");
  };
  std::unique_ptr<Follower> follower;
  if (options.follow) {
    signal(SIGPIPE, SIG_IGN);
    follower = std::make_unique<Follower>(line, path, fd, printer);
    Follower* f = follower.get();
    read.wait_for_more = [f](uint64_t bytes_read) { return f->Wait(bytes_read); };
  }
  bool ok = ReadTraceStream(
      fd, [&printer](const uint8_t* r, size_t n) { printer.OnRecord(r, n); }, &error, read);
  close(fd);
  bool finished = printer.Finish();
  if (!ok) return line.Fail(path + ": " + error);
  if (follower != nullptr && follower->failed()) return kFailure;
  return finished ? 0 : kFailure;
}

// ---------------------------------------------------------------------------------------------
// export

int Export(int argc, char** argv) {
  CommandLine line(kTool, "export", kExportHelp, kFailure);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  std::vector<rytools::OptionSpec> specs = {{"chrome", 0, true, kChrome},
                                            {"ctf", 0, true, kCtf},
                                            {"force", 0, false, kForce},
                                            {"catalogue", 0, true, kCatalogueFile}};
  if (!ParseCommand(line, argc, argv, specs, &options, &operands, &code)) return code;
  if (options.chrome.empty() == options.ctf.empty())
    return line.Usage(options.chrome.empty() ? "missing --chrome FILE or --ctf DIR"
                                             : "give --chrome or --ctf, not both");
  if (operands.size() != 1)
    return line.Usage(operands.empty() ? "missing the trace file" : "too many arguments");
  const std::string& path = operands[0];
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(line, options.catalogue, false, &code);
  TraceExport out(catalogue.get());
  ReadOptions read;
  const Catalogue* used = catalogue.get();
  read.on_header = [&line, &path, used](const TraceFileHeader& header) {
    if (header.has_catalogue_hash && used->loaded() && header.catalogue_hash != used->hash())
      line.Warn(path + " was recorded with another catalogue (SHA-256 " +
                HashText(header.catalogue_hash) + "); messages may be exported wrongly");
  };
  std::string error;
  if (!ReadTraceFile(path, [&out](const uint8_t* r, size_t n) { out.Add(r, n); }, &error, read)) {
    // What was read before a damaged or cut record is still exported.
    line.Fail(path + ": " + error);
    if (out.items().empty()) return kFailure;
    code = kFailure;
  }
  bool written = !options.chrome.empty() ? out.WriteChrome(options.chrome, options.force, &error)
                                         : out.WriteCtf(options.ctf, options.force, &error);
  if (!written) return line.Fail(error);
  return code;
}

// ---------------------------------------------------------------------------------------------
// catalogue

int PrintCatalogue(int argc, char** argv) {
  CommandLine line(kTool, "catalogue", kCatalogueHelp, kFailure);
  Options options;
  std::vector<std::string> operands;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {{"catalogue", 0, true, kCatalogueFile}}, &options, &operands,
                    &code))
    return code;
  if (!operands.empty()) return line.Usage("too many arguments");
  std::unique_ptr<Catalogue> catalogue = LoadCatalogue(line, options.catalogue, true, &code);
  if (catalogue == nullptr) return code;
  for (const CatalogueEntry& entry : catalogue->entries())
    std::printf("%s\n", CatalogueLine(entry).c_str());
  return std::fflush(stdout) == 0 ? 0 : kFailure;
}

// ---------------------------------------------------------------------------------------------
// The command table

int Main(int argc, char** argv) {
  // Each command parses its own options, with its name as argv[0].
  return rytools::RunSubcommand(
      kTool, kMainHelp, argc, argv,
      {
          {"run", Run},
          {"start", Start},
          {"stop", [](int argc, char** argv) { return StopOrUpdate(argc, argv, false); }},
          {"update", [](int argc, char** argv) { return StopOrUpdate(argc, argv, true); }},
          {"list", List},
          {"format", Format},
          {"export", Export},
          {"catalogue", PrintCatalogue},
      });
}

}  // namespace
}  // namespace rytrace

// Main has internal linkage through the unnamed namespace, so this global function is the only way
// into it from outside.
int main(int argc, char** argv) {
  return rytrace::Main(argc, argv);
}
