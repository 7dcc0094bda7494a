// rycon: the console main plugin, an example written in C++ with the SDK's C++ header.
//
//   ryhost --main rycon [--plug NAME]... [--level LEVEL] [--plain] [--json]
//
// Run creates a logger and attaches it, loads the secondary plugins named by "--plug" through
// the host, and shows every log record of every plugin on standard output, one aligned line each
// (or one JSON object each with --json). It runs until every secondary plugin it loaded has said,
// through rycon's console interface (ry_console.h), that its work is done, or until SIGINT or
// SIGTERM; then it unloads the secondary plugins, drains what they wrote meanwhile, prints a
// one-line summary on standard error and returns the run's status, which becomes the exit code: a
// plugin that reported through the console interface that its work failed makes it a failure.
//
// Divisions: options; showing records (text and JSON); the console interface and its state;
// signals; Run; the entry point.

#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ry_console.h"
#include "ry_log.h"
#include "ry_plugin.hpp"

namespace {

using ryhost::Level;
using ryhost::Plugin;
using ryhost::Status;

// The run's result after SIGINT or SIGTERM: NTSTATUS STATUS_CONTROL_C_EXIT in the host's
// platform form (exit status 0x3A, the low 8 bits of the NTSTATUS).
constexpr Status kStatusInterrupted = static_cast<Status>(0x85000800C000013Aull);

// Room for many records: the writers never wait for rycon, and a full ring drops.
constexpr uint32_t kRingSize = 1u << 20;
// How long the loop sleeps at most between looks at the signals and the work left.
constexpr uint64_t kPollMilliseconds = 100;

RyPluginObject* g_self;

// ---- Options -------------------------------------------------------------------------------

struct Options {
  uint32_t level = static_cast<uint32_t>(Level::kInfo);
  bool plain = false;
  bool json = false;
  bool help = false;
};

constexpr char kUsage[] =
    "usage: ryhost --main rycon [--plug NAME]... [--level LEVEL] [--plain] [--json]\n"
    "\n"
    "Shows the log records of every plugin on standard output, one line each, until every\n"
    "secondary plugin has said that its work is done, or until SIGINT or SIGTERM.\n"
    "\n"
    "  --plug NAME    load the secondary plugin NAME (rybus, rycomms), in order; the host\n"
    "                 takes \"--main\" and \"--plug\" only so, with the name as the next argument\n"
    "  --level LEVEL  show records up to LEVEL: 1-5, or critical, error, warning, info,\n"
    "                 verbose (default: info)\n"
    "  --plain        no colour (also when standard output is no terminal, or NO_COLOR is set)\n"
    "  --json         one JSON object per record, one per line\n"
    "  --help         show this text\n"
    "\n"
    "(\"--version\" is the host's own: ryhost reports its version as a trace message and loads\n"
    "no plugin.)\n"
    "\n"
    "Exit status: 0 when all went well, 2 for a usage error, 58 after SIGINT or SIGTERM, else\n"
    "the status of what failed (see ryhost's exit statuses).\n";

bool ParseLevel(const char* text, uint32_t* level) {
  static const char* const kNames[] = {"critical", "error", "warning", "info", "verbose"};
  for (uint32_t i = 0; i < 5; ++i) {
    if (strcmp(text, kNames[i]) == 0 || (text[0] == static_cast<char>('1' + i) && text[1] == 0)) {
      *level = i + 1;
      return true;
    }
  }
  return false;
}

// The host's arguments as UTF-8, for getopt_long, into *args; the conversion's status, a failure
// when one argument is not valid UTF-16 or there is no memory for its copy.
Status Utf8Arguments(uint32_t argc, RyStringObject* const* argv, std::vector<std::string>* args) {
  const RyHostApi& host = *g_self->host_api;
  for (uint32_t i = 0; i < argc; ++i) {
    RyStringObject* converted = nullptr;
    Status status = host.ConvertUtf16ToUtf8(g_self, 0, &argv[i]->text, &converted,
                                            RY_ALLOC_TAG('R', 'c', 'o', 'n'));
    if (ryhost::Failed(status)) return status;
    args->emplace_back(ryhost::View(converted->text));
    host.ReleaseObject(converted);
  }
  return 0;
}

// The secondary plugins the host knows, as it names them.
constexpr const char* kSecondaryPlugins = "rybus, rycomms";

bool IsSecondaryPlugin(const char* name) {
  return strcmp(name, "rybus") == 0 || strcmp(name, "rycomms") == 0;
}

// "--main" and "--plug" are the host's options: it acts on each only as that exact argument
// followed by its value as the next one. The C library's parser also takes "--plug=NAME" and
// abbreviations such as "--plu NAME", which the host would pass over: true when the option that
// the parser just returned (with its value; the parser has stepped past both) was written the
// host's way, else false with one line in *problem that names the form that works.
bool IsTheHostsForm(const char* option, char* const* argv, int next, std::string* problem) {
  // With "--plug=NAME" the value is inside the option's own argument, else it is the argument
  // after the option.
  bool joined = optarg != argv[next - 1];
  const char* written = joined ? argv[next - 1] : argv[next - 2];
  if (strcmp(written, option) == 0) return true;
  std::string as_written = joined ? std::string(written) : std::string(written) + " " + optarg;
  std::string value = optarg[0] != 0 ? std::string(optarg) : std::string("NAME");
  *problem = "the host does not act on '" + as_written + "': write '" + option + " " + value + "'";
  return false;
}

// The line for an option the parser did not take. An abbreviation of several options (such as
// "--pl") names each in the form that works, so that one of the host's is never left to a guess.
std::string UnrecognizedOption(const char* seen, const struct option* options) {
  const std::string unrecognized = "unrecognized option '" + std::string(seen) + "'";
  std::string_view name = seen;
  if (name.substr(0, 2) != "--" || name.size() == 2) return unrecognized;
  name = name.substr(2);
  name = name.substr(0, name.find('='));
  std::string forms;
  const struct option* match = nullptr;
  int matches = 0;
  for (const struct option* o = options; o->name != nullptr; ++o) {
    if (std::string_view(o->name).substr(0, name.size()) != name) continue;
    match = o;
    ++matches;
    if (!forms.empty()) forms += ", ";
    forms += "--" + std::string(o->name);
    if (o->has_arg == required_argument) forms += o->val == 'l' ? " LEVEL" : " NAME";
  }
  if (matches > 1) return "ambiguous option '" + std::string(seen) + "' (" + forms + ")";
  // One option and still refused: it was given a value it does not take.
  if (matches == 1 && match->has_arg == no_argument)
    return "option '--" + std::string(match->name) + "' takes no value";
  return unrecognized;
}

// Parses the options among the host's arguments: "--main" and "--plug" are the host's and taken
// only in the form the host acts on; options and operands may be in any order, "--" ends the
// options. Returns false with one line in *problem for a usage error.
bool ParseOptions(std::vector<std::string> args, Options* options, std::string* problem) {
  static const struct option kLong[] = {{"main", required_argument, nullptr, 'm'},
                                        {"plug", required_argument, nullptr, 'p'},
                                        {"level", required_argument, nullptr, 'l'},
                                        {"plain", no_argument, nullptr, 'P'},
                                        {"json", no_argument, nullptr, 'j'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  if (args.empty()) args.emplace_back("ryhost");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  optind = 0;  // a full new start of the C library's parser
  opterr = 0;  // the problems are reported here, in one line
  for (;;) {
    int c = getopt_long(argc, argv.data(), ":", kLong, nullptr);
    if (c == -1) break;
    // The option just looked at (the parser has stepped past it).
    const char* seen = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    switch (c) {
      case 'm':
      case 'p':
        if (!IsTheHostsForm(c == 'm' ? "--main" : "--plug", argv.data(), optind, problem))
          return false;
        if (c == 'p' && !IsSecondaryPlugin(optarg)) {
          *problem =
              "unknown secondary plugin '" + std::string(optarg) + "' (" + kSecondaryPlugins + ")";
          return false;
        }
        break;
      case 'l':
        if (!ParseLevel(optarg, &options->level)) {
          *problem = "unknown level '" + std::string(optarg) +
                     "' (1-5, critical, error, warning, info or verbose)";
          return false;
        }
        break;
      case 'P': options->plain = true; break;
      case 'j': options->json = true; break;
      case 'h': options->help = true; break;
      case ':': *problem = "option '" + std::string(seen) + "' needs a value"; return false;
      default: *problem = UnrecognizedOption(seen, kLong); return false;
    }
  }
  if (optind < argc) {
    *problem = "unexpected argument '" + std::string(argv[optind]) + "'";
    return false;
  }
  return true;
}

// ---- Showing records -----------------------------------------------------------------------

const char* LevelName(uint32_t level) {
  switch (level) {
    case 1: return "critical";
    case 2: return "error";
    case 3: return "warning";
    case 4: return "info";
    case 5: return "verbose";
    default: return "level";
  }
}

const char* LevelColour(uint32_t level) {
  switch (level) {
    case 1: return "\x1b[1;31m";
    case 2: return "\x1b[31m";
    case 3: return "\x1b[33m";
    case 4: return "\x1b[32m";
    default: return "\x1b[2m";
  }
}

// A record's FILETIME (100-ns units since 1601) as local time: the broken-down time, the
// milliseconds and the zone's offset east of UTC in seconds.
struct LocalTime {
  struct tm tm;
  unsigned milliseconds;
  long offset;
};

LocalTime ToLocalTime(uint64_t filetime) {
  constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ull;
  uint64_t since_unix = filetime > kUnixEpochAsFiletime ? filetime - kUnixEpochAsFiletime : 0;
  time_t seconds = static_cast<time_t>(since_unix / 10000000ull);
  LocalTime t{};
  t.milliseconds = static_cast<unsigned>((since_unix / 10000ull) % 1000ull);
#if defined(_WIN32)
  localtime_s(&t.tm, &seconds);
  // The offset from UTC is the local time less the universal one, as the same calendar reading.
  struct tm universal {};
  gmtime_s(&universal, &seconds);
  universal.tm_isdst = t.tm.tm_isdst;
  t.offset = static_cast<long>(seconds - mktime(&universal));
#else
  localtime_r(&seconds, &t.tm);
  t.offset = t.tm.tm_gmtoff;
#endif
  return t;
}

void AppendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          *out += escaped;
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// True when standard output is a terminal that reads colour sequences. A Windows console reads
// them in its virtual-terminal mode, which this turns on (and which stays on for the process).
bool OutputIsTerminal() {
#if defined(_WIN32)
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(STDOUT_FILENO);
#endif
}

// What rycon shows and counts. Used on rycon's own thread only.
class Printer {
 public:
  explicit Printer(const Options& options) : options_(options) {
    const char* no_colour = getenv("NO_COLOR");
    const char* term = getenv("TERM");
    colour_ = !options.plain && !options.json && OutputIsTerminal() &&
              (no_colour == nullptr || no_colour[0] == 0) &&
              (term == nullptr || strcmp(term, "dumb") != 0);
  }

  // Shows every record waiting in logger; returns when the ring is drained.
  void Drain(const ryhost::Logger& logger) {
    auto on_record = [this](const RyLogRecord* record, uint32_t size) {
      Show(record, size);
      return false;
    };
    while (logger.Read(on_record)) {
    }
    Flush();
  }

  // "rycon: 42 records shown, 0 dropped (ryhost 4, rybus 3, rycomms 35)".
  std::string Summary() const {
    std::string line = "rycon: " + std::to_string(shown_) + " record" + (shown_ == 1 ? "" : "s") +
                       " shown, " + std::to_string(dropped_) + " dropped";
    if (hidden_ != 0) line += ", " + std::to_string(hidden_) + " below the level";
    if (!per_plugin_.empty()) {
      line += " (";
      for (size_t i = 0; i < per_plugin_.size(); ++i) {
        if (i != 0) line += ", ";
        line += per_plugin_[i].first + " " + std::to_string(per_plugin_[i].second);
      }
      line += ")";
    }
    return line;
  }

 private:
  void Show(const RyLogRecord* packed, uint32_t size) {
    // The record handed over lives only for the call and holds offsets: unpack it into a buffer
    // of rycon's own, which checks that every text lies inside it.
    buffer_.resize(std::max<size_t>(size, sizeof(RyLogRecord)));
    auto* record = reinterpret_cast<RyLogRecord*>(buffer_.data());
    if (ryhost::Failed(g_self->host_api->UnpackLogRecord(packed, size, record, size, 0))) {
      ++dropped_;
      return;
    }
    if (record->level > options_.level) {
      ++hidden_;
      return;
    }
    std::string_view name = ryhost::View(record->plugin_name);
    if (name.empty()) name = "ryhost";  // the host's own records name no plugin
    if (failed_output_) {
      ++dropped_;
      return;
    }
    if (options_.json)
      AppendJson(*record, name);
    else
      AppendLine(*record, name);
    pending_.emplace_back(name);
  }

  void AppendLine(const RyLogRecord& r, std::string_view name) {
    LocalTime t = ToLocalTime(r.time);
    char head[160];
    std::string plugin = std::string(name) + " " + std::string(ryhost::View(r.plugin_version));
    snprintf(head, sizeof head, "%02d:%02d:%02d.%03u ", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec,
             t.milliseconds);
    if (colour_) out_ += "\x1b[2m";
    out_ += head;
    if (colour_) out_ += "\x1b[0m";
    char level[16];
    snprintf(level, sizeof level, "%-8s ", LevelName(r.level));
    if (r.level < 1 || r.level > 5) snprintf(level, sizeof level, "level %-2u ", r.level);
    if (colour_) out_ += LevelColour(r.level);
    out_ += level;
    if (colour_) out_ += "\x1b[0m";
    char rest[96];
    snprintf(rest, sizeof rest, "%-18s %7llu ", plugin.c_str(),
             static_cast<unsigned long long>(r.thread_id));
    if (colour_) out_ += "\x1b[36m";
    out_ += rest;
    if (colour_) out_ += "\x1b[0m";
    // A text of several lines keeps its later lines under the text column. A carriage return
    // breaks the line as a line feed does (CR LF once), so that no text can return to the start
    // of its line and write over the time, level and plugin that say whose line it is.
    size_t indent = strlen(head) + strlen(level) + strlen(rest);
    std::string_view text = ryhost::View(r.message);
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out_.push_back('\n');
        out_.append(indent, ' ');
      } else {
        out_.push_back(c);
      }
    }
    out_.push_back('\n');
  }

  void AppendJson(const RyLogRecord& r, std::string_view name) {
    LocalTime t = ToLocalTime(r.time);
    char stamp[64];
    long offset = t.offset < 0 ? -t.offset : t.offset;
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02ld:%02ld",
             t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min,
             t.tm.tm_sec, t.milliseconds, t.offset < 0 ? '-' : '+', offset / 3600,
             (offset / 60) % 60);
    out_ += "{\"time\":\"";
    out_ += stamp;
    out_ += "\",\"level\":" + std::to_string(r.level) + ",\"level_name\":";
    AppendJsonString(&out_, LevelName(r.level));
    out_ += ",\"plugin\":";
    AppendJsonString(&out_, name);
    out_ += ",\"version\":";
    AppendJsonString(&out_, ryhost::View(r.plugin_version));
    out_ += ",\"category\":" + std::to_string(r.category);
    out_ += ",\"pid\":" + std::to_string(r.process_id) + ",\"tid\":" + std::to_string(r.thread_id);
    out_ += ",\"thread\":";
    AppendJsonString(&out_, ryhost::View(r.thread_name));
    out_ += ",\"source\":";
    AppendJsonString(&out_, ryhost::View(r.source));
    out_ += ",\"source_number\":" + std::to_string(r.source_number);
    out_ += ",\"message\":";
    AppendJsonString(&out_, ryhost::View(r.message));
    out_ += "}\n";
  }

  void Count(std::string_view name) {
    for (auto& [plugin, count] : per_plugin_) {
      if (plugin == name) {
        ++count;
        return;
      }
    }
    per_plugin_.emplace_back(std::string(name), 1);
  }

  // Written as it is produced: once per drain. A reader that went away (a closed pipe) ends the
  // output; what could not be shown counts as dropped.
  void Flush() {
    if (out_.empty()) return;
    if (fwrite(out_.data(), 1, out_.size(), stdout) != out_.size() || fflush(stdout) != 0) {
      failed_output_ = true;
      dropped_ += pending_.size();
    } else {
      shown_ += pending_.size();
      for (const std::string& name : pending_) Count(name);
    }
    pending_.clear();
    out_.clear();
  }

  Options options_;
  bool colour_ = false;
  bool failed_output_ = false;
  std::string out_;
  std::vector<std::string> pending_;  // the plugin of each record in out_
  std::vector<uint8_t> buffer_;
  uint64_t shown_ = 0;
  uint64_t hidden_ = 0;
  uint64_t dropped_ = 0;
  std::vector<std::pair<std::string, uint64_t>> per_plugin_;
};

// ---- The console interface and its state ---------------------------------------------------

struct Console {
  std::mutex lock;
  std::vector<RyPluginObject*> loaded;  // the secondary plugins rycon loaded, in order
  std::vector<RyPluginObject*> done;    // the plugins that said their work is done
  Status failure = 0;                   // the first failure a plugin reported, 0 for none
  RyHandle wake = nullptr;              // set when a plugin says so, when the host has events
};

Console g_console;

RyStatus WorkDone(RyPluginObject* ctx) {
  std::lock_guard<std::mutex> hold(g_console.lock);
  if (std::find(g_console.done.begin(), g_console.done.end(), ctx) == g_console.done.end())
    g_console.done.push_back(ctx);
  if (g_console.wake != nullptr) g_self->host_api->SetSyncEvent(g_console.wake);
  return 0;
}

RyStatus WorkFailed(RyPluginObject*, RyStatus status) {
  if (!ryhost::Failed(status)) return ryhost::kStatusInvalidArgument;
  std::lock_guard<std::mutex> hold(g_console.lock);
  if (!ryhost::Failed(g_console.failure)) g_console.failure = status;
  return 0;
}

Status ReportedFailure() {
  std::lock_guard<std::mutex> hold(g_console.lock);
  return g_console.failure;
}

bool AllWorkDone() {
  std::lock_guard<std::mutex> hold(g_console.lock);
  for (RyPluginObject* plugin : g_console.loaded)
    if (std::find(g_console.done.begin(), g_console.done.end(), plugin) == g_console.done.end())
      return false;
  return true;
}

// Reports each secondary plugin as the host loads it: a record of rycon's for a plugin that
// loaded, a line on standard error at once for one that did not.
void OnPluginLoaded(RyStatus status, RyPluginObject* plugin, uintptr_t) {
  Plugin self(g_self);
  if (plugin == nullptr) {
    fprintf(stderr, "rycon: a secondary plugin did not load: 0x%016llX\n",
            static_cast<unsigned long long>(status));
    return;
  }
  size_t number;
  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    g_console.loaded.push_back(plugin);
    number = g_console.loaded.size();
  }
  self.Log(Level::kVerbose, "secondary plugin %zu loaded (0x%016llX)", number,
           static_cast<unsigned long long>(status));
}

// ---- Signals -------------------------------------------------------------------------------

std::atomic<int> g_signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");

#if defined(_WIN32)
// Ctrl+C, Ctrl+Break and the console's close end the run in order, as SIGINT does elsewhere.
BOOL WINAPI OnConsoleEvent(DWORD) {
  g_signals.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

class SignalGuard {
 public:
  SignalGuard() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
  ~SignalGuard() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};
#else
void OnSignal(int) {
  g_signals.fetch_add(1, std::memory_order_relaxed);
}

// SIGINT and SIGTERM end the run in order; a second one during the shutdown changes nothing, so
// what was written is still shown. SIGPIPE is ignored so that a closed output ends only the
// output. The previous dispositions come back when the guard goes.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  struct sigaction old_pipe_ {};
};
#endif

// ---- Run -----------------------------------------------------------------------------------

Status Run(uint32_t argc, RyStringObject* const* argv) {
  Plugin plugin(g_self);
  const RyHostApi& host = plugin.host();

  Options options;
  std::string problem;
  std::vector<std::string> args;
  Status converted = Utf8Arguments(argc, argv, &args);
  if (ryhost::Failed(converted)) {
    // Normally memory: the host's split of the command line gives valid UTF-16.
    fprintf(stderr, "rycon: the arguments could not be read: 0x%016llX\n",
            static_cast<unsigned long long>(converted));
    return converted;
  }
  if (!ParseOptions(args, &options, &problem)) {
    fprintf(stderr, "rycon: %s (see --help)\n", problem.c_str());
    return ryhost::kStatusInvalidArgument;
  }
  if (options.help) {
    fputs(kUsage, stdout);
    return 0;
  }

  Printer printer(options);
  Status status = 0;
  ryhost::Logger logger = ryhost::Logger::Create(plugin, kRingSize, &status);
  if (ryhost::Failed(status)) {
    fprintf(stderr, "rycon: no logger: 0x%016llX\n", static_cast<unsigned long long>(status));
    return status;
  }
  logger.Attach();
  if (host.CreateSyncEvent != nullptr) {
    RyHandle wake = nullptr;
    if (!ryhost::Failed(host.CreateSyncEvent(g_self, &wake, 1, 0))) {
      std::lock_guard<std::mutex> hold(g_console.lock);
      g_console.wake = wake;
    }
  }

  Status result = 0;
  {
    SignalGuard signals;
    Status loaded = host.LoadSecondaryPlugins(g_self, argc, argv, OnPluginLoaded, 0);
    if (ryhost::Failed(loaded)) {
      // The host has unloaded them all again.
      result = loaded;
    } else {
      while (g_signals.load(std::memory_order_relaxed) == 0 && !AllWorkDone()) {
        printer.Drain(logger);
        logger.Wait(g_console.wake, kPollMilliseconds);
      }
      // The secondary plugins join their threads in their unload calls: after this, nobody
      // writes but the host.
      Status unloaded = host.UnloadSecondaryPlugins(g_self);
      if (ryhost::Failed(unloaded)) result = unloaded;
      // A plugin whose work failed makes the run fail, so that lost work never ends in success.
      Status reported = ReportedFailure();
      if (ryhost::Failed(reported)) {
        fprintf(stderr, "rycon: a plugin's work failed: 0x%016llX\n",
                static_cast<unsigned long long>(reported));
        if (!ryhost::Failed(result)) result = reported;
      }
      if (g_signals.load(std::memory_order_relaxed) != 0 && !ryhost::Failed(result))
        result = kStatusInterrupted;
    }
    printer.Drain(logger);
    logger.Detach();
    printer.Drain(logger);
  }

  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    if (g_console.wake != nullptr) host.CloseSyncEvent(g_console.wake);
    g_console.wake = nullptr;
    g_console.loaded.clear();
    g_console.done.clear();
    g_console.failure = 0;
  }
  fprintf(stderr, "%s\n", printer.Summary().c_str());
  return result;
}

// ---- The entry point -----------------------------------------------------------------------

const RyConsoleInterface kConsoleInterface = {
    {sizeof(RyConsoleInterface), 0, kRyConsoleInterfaceGuid},
    RY_CONSOLE_INTERFACE_VERSION,
    WorkDone,
    WorkFailed,
};

Status Load(Plugin& plugin, const RyPluginStartInfo&) {
  g_self = plugin.self();
  plugin.SetIdentity(kRyConsolePluginIdentity);
  RyRunInterface run{};
  run.header.size = sizeof run;
  run.header.guid = RY_RUN_INTERFACE_GUID_INIT;
  run.Run = Run;
  Status status = plugin.Register(run);
  if (ryhost::Failed(status)) return status;
  return plugin.Register(kConsoleInterface);
}

}  // namespace

RYHOST_PLUGIN(Load, nullptr)
