// rycon: the console main plugin, an example written in C++ with the SDK's C++ header.
//
//   ryhost --main rycon [--plug NAME]... [--level LEVEL] [--color WHEN] [--json]
//
// Run creates a logger and attaches it, loads the secondary plugins named by "--plug" through
// the host, and shows every log record of every plugin on standard output, one aligned line each
// (or one JSON object each with --json). Level names, numbers and colours are those of
// ry_levels.h, which rytrace shows too. It runs until every secondary plugin it loaded has said,
// through rycon's console interface (ry_console.h), that its work is done, or until SIGINT or
// SIGTERM; then it unloads the secondary plugins, drains what they wrote meanwhile, prints a
// one-line summary on standard error (what each number counts: records shown, per plugin;
// records not shown because they were below the level; records not shown because the output had
// closed) and returns the run's status, which becomes the exit code: a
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
#include <io.h>
#include <windows.h>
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
#include "ry_levels.h"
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

enum class Colour { kAuto, kAlways, kNever };

struct Options {
  uint32_t level = RY_LEVEL_INFO;
  Colour colour = Colour::kAuto;
  bool json = false;
  bool help = false;
  std::vector<std::string> plugins;  // the names given with "--plug", in order
};

constexpr char kUsage[] =
    "usage: ryhost --main rycon [--plug NAME]... [--level LEVEL] [--color WHEN] [--json]\n"
    "\n"
    "Shows the log records of every plugin on standard output, one line each, until every\n"
    "secondary plugin has said that its work is done, or until SIGINT or SIGTERM.\n"
    "\n"
    "  --plug NAME    load the secondary plugin NAME (rybus, rycomms), in order; the host\n"
    "                 takes \"--main\" and \"--plug\" only so, with the name as the next argument\n"
    "  --level LEVEL  show records of LEVEL or more severe: 1-5, or critical, error, warning,\n"
    "                 information (info), verbose, in any case (default: information), as\n"
    "                 rytrace takes them\n"
    "  --color WHEN   colour the lines by level: auto (on a terminal, unless NO_COLOR is set\n"
    "                 or TERM is dumb), always or never (default: auto)\n"
    "  --plain        the same as --color never\n"
    "  --json         one JSON object per record, one per line (the keys rytrace --json uses\n"
    "                 for time, timestamp, level, level_name, component, pid, tid and text)\n"
    "  --help         show this text\n"
    "\n"
    "(\"--version\" is the host's own: ryhost reports its version as a trace message and loads\n"
    "no plugin.)\n"
    "\n"
    "The summary on standard error counts the records shown (per plugin), those not shown\n"
    "because they were below the level, and those not shown because the output had closed.\n"
    "\n"
    "Exit status: 0 when all went well, 2 for a usage error, 58 after SIGINT or SIGTERM, else\n"
    "the status of what failed (see ryhost's exit statuses).\n";

bool ParseColour(const char* text, Colour* colour) {
  if (strcmp(text, "auto") == 0) {
    *colour = Colour::kAuto;
  } else if (strcmp(text, "always") == 0) {
    *colour = Colour::kAlways;
  } else if (strcmp(text, "never") == 0) {
    *colour = Colour::kNever;
  } else {
    return false;
  }
  return true;
}

// The value an option that takes one shows in the forms it is named in.
const char* ValueName(int option) {
  switch (option) {
    case 'l': return " LEVEL";
    case 'c': return " WHEN";
    default: return " NAME";
  }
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
    if (o->has_arg == required_argument) forms += ValueName(o->val);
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
  static const struct option kLong[] = {
      {"main", required_argument, nullptr, 'm'},  {"plug", required_argument, nullptr, 'p'},
      {"level", required_argument, nullptr, 'l'}, {"color", required_argument, nullptr, 'c'},
      {"plain", no_argument, nullptr, 'P'},       {"json", no_argument, nullptr, 'j'},
      {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0}};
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
        if (c == 'p') options->plugins.emplace_back(optarg);
        break;
      case 'l':
        if (RyParseLevel(optarg, &options->level) == 0) {
          *problem = "unknown level '" + std::string(optarg) + "' (" RY_LEVEL_CHOICES ")";
          return false;
        }
        break;
      case 'c':
        if (!ParseColour(optarg, &options->colour)) {
          *problem = "unknown colour choice '" + std::string(optarg) + "' (auto, always, never)";
          return false;
        }
        break;
      case 'P': options->colour = Colour::kNever; break;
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

// Nanoseconds since 1970-01-01 UTC of a record's FILETIME (100-ns units since 1601); 0 for a
// time before 1970.
uint64_t UnixNanoseconds(uint64_t filetime) {
  constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ull;
  return filetime > kUnixEpochAsFiletime ? (filetime - kUnixEpochAsFiletime) * 100u : 0;
}

// RFC 3339 in UTC to the nanosecond, as rytrace writes it: "2027-01-01T08:12:31.337000000Z".
std::string Rfc3339(uint64_t nanoseconds) {
  time_t seconds = static_cast<time_t>(nanoseconds / 1000000000u);
  struct tm utc {};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[48];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", utc.tm_year + 1900,
           utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
           static_cast<unsigned>(nanoseconds % 1000000000u));
  return text;
}

// A record's FILETIME (100-ns units since 1601) as local time: the broken-down time and the
// milliseconds.
struct LocalTime {
  struct tm tm;
  unsigned milliseconds;
};

LocalTime ToLocalTime(uint64_t filetime) {
  uint64_t since_unix = UnixNanoseconds(filetime);
  time_t seconds = static_cast<time_t>(since_unix / 1000000000ull);
  LocalTime t{};
  t.milliseconds = static_cast<unsigned>((since_unix / 1000000ull) % 1000ull);
#if defined(_WIN32)
  localtime_s(&t.tm, &seconds);
#else
  localtime_r(&seconds, &t.tm);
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
        if (c < 0x20 || c == 0x7F) {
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
    // Asked first, also with --color always: on Windows it turns the console's colours on.
    bool terminal = OutputIsTerminal() && (no_colour == nullptr || no_colour[0] == 0) &&
                    (term == nullptr || strcmp(term, "dumb") != 0);
    colour_ = !options.json &&
              (options.colour == Colour::kAlways || (options.colour == Colour::kAuto && terminal));
  }

  // Shows every record waiting in logger; returns when the ring is drained.
  void Drain(const ryhost::Logger& logger) {
    auto on_record = [this](const RyLogRecord* record, uint32_t size) {
      Show(record, size);
      return false;
    };
    logger.ReadAll(on_record);
    Flush();
  }

  // What each number counts, in one line: "rycon: 42 records shown (ryhost 4, rybus 3, rycomms
  // 35); not shown: 5 below the level (Information), 0 after the output closed". Records the host
  // could not hand over whole are added as ", N unreadable" when there were any.
  std::string Summary() const {
    std::string line =
        "rycon: " + std::to_string(shown_) + " record" + (shown_ == 1 ? "" : "s") + " shown";
    if (!per_plugin_.empty()) {
      line += " (";
      for (size_t i = 0; i < per_plugin_.size(); ++i) {
        if (i != 0) line += ", ";
        line += per_plugin_[i].first + " " + std::to_string(per_plugin_[i].second);
      }
      line += ")";
    }
    line += "; not shown: " + std::to_string(hidden_) + " below the level (" +
            RyLevelName(options_.level) + "), " + std::to_string(after_close_) +
            " after the output closed";
    if (unreadable_ != 0) line += ", " + std::to_string(unreadable_) + " unreadable";
    return line;
  }

  // The reason the host's log gave for the failed load of the plugin named name with status: the
  // text its line "Failed to load NAME plugin: 0x%016llX" carried in parentheses, if the line was
  // among the records read so far; empty otherwise. Call after Drain.
  std::string LoadFailureReason(const std::string& name, Status status) const {
    char line[128];
    snprintf(line, sizeof line, "Failed to load %s plugin: 0x%016llX (", name.c_str(),
             static_cast<unsigned long long>(status));
    for (const std::string& text : host_failures_) {
      if (text.size() > strlen(line) + 1 && text.compare(0, strlen(line), line) == 0 &&
          text.back() == ')')
        return text.substr(strlen(line), text.size() - strlen(line) - 1);
    }
    return "";
  }

 private:
  void Show(const RyLogRecord* packed, uint32_t size) {
    // The record handed over lives only for the call and holds offsets: unpack it into a buffer
    // of rycon's own, which checks that every text lies inside it.
    buffer_.resize(std::max<size_t>(size, sizeof(RyLogRecord)));
    auto* record = reinterpret_cast<RyLogRecord*>(buffer_.data());
    if (ryhost::Failed(g_self->host_api->UnpackLogRecord(packed, size, record, size, 0))) {
      ++unreadable_;
      return;
    }
    std::string_view name = ryhost::View(record->plugin_name);
    if (name.empty()) {
      name = "ryhost";  // the host's own records name no plugin
      // Its lines about failed loads say why; kept for the line rycon writes on the failure.
      std::string_view text = ryhost::View(record->message);
      if (record->level == RY_LEVEL_ERROR && text.substr(0, 15) == "Failed to load ")
        host_failures_.emplace_back(text);
    }
    if (record->level > options_.level) {
      ++hidden_;
      return;
    }
    if (failed_output_) {
      ++after_close_;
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
    if (colour_) out_ += RY_COLOUR_TIME;
    out_ += head;
    if (colour_) out_ += RY_COLOUR_RESET;
    char level[16];
    if (const char* level_name = RyLevelName(r.level))
      snprintf(level, sizeof level, "%-*s ", RY_LEVEL_NAME_WIDTH, level_name);
    else
      snprintf(level, sizeof level, "level %-2u ", r.level);
    if (colour_) out_ += RyLevelColour(r.level);
    out_ += level;
    if (colour_) out_ += RY_COLOUR_RESET;
    char rest[96];
    snprintf(rest, sizeof rest, "%-18s %7llu ", plugin.c_str(),
             static_cast<unsigned long long>(r.thread_id));
    if (colour_) out_ += RY_COLOUR_ORIGIN;
    out_ += rest;
    if (colour_) out_ += RY_COLOUR_RESET;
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

  // The keys rytrace's JSON has too come first, in its order: time (RFC 3339, UTC), timestamp
  // (nanoseconds since 1970), level, level_name (null outside 1-5), component (the plugin's
  // name, "ryhost" for the host), pid, tid, text; then what only a log record has.
  void AppendJson(const RyLogRecord& r, std::string_view name) {
    uint64_t nanoseconds = UnixNanoseconds(r.time);
    out_ += "{\"time\":\"" + Rfc3339(nanoseconds) +
            "\",\"timestamp\":" + std::to_string(nanoseconds) +
            ",\"level\":" + std::to_string(r.level) + ",\"level_name\":";
    if (const char* level_name = RyLevelName(r.level))
      AppendJsonString(&out_, level_name);
    else
      out_ += "null";
    out_ += ",\"component\":";
    AppendJsonString(&out_, name);
    out_ += ",\"pid\":" + std::to_string(r.process_id) + ",\"tid\":" + std::to_string(r.thread_id);
    out_ += ",\"text\":";
    AppendJsonString(&out_, ryhost::View(r.message));
    out_ += ",\"version\":";
    AppendJsonString(&out_, ryhost::View(r.plugin_version));
    out_ += ",\"category\":" + std::to_string(r.category);
    out_ += ",\"thread\":";
    AppendJsonString(&out_, ryhost::View(r.thread_name));
    out_ += ",\"source\":";
    AppendJsonString(&out_, ryhost::View(r.source));
    out_ += ",\"source_number\":" + std::to_string(r.source_number);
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
  // output; what could not be shown counts as not shown after the output closed.
  void Flush() {
    if (out_.empty()) return;
    if (fwrite(out_.data(), 1, out_.size(), stdout) != out_.size() || fflush(stdout) != 0) {
      failed_output_ = true;
      after_close_ += pending_.size();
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
  uint64_t hidden_ = 0;       // below the level
  uint64_t after_close_ = 0;  // not shown because the output had closed
  uint64_t unreadable_ = 0;   // records the host could not unpack
  std::vector<std::pair<std::string, uint64_t>> per_plugin_;
  std::vector<std::string> host_failures_;  // the host's "Failed to load ..." lines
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

// The name of a status a plugin load ends with, or null: the host's own codes and the platform
// errors of a module that cannot be loaded.
const char* StatusName(Status status) {
  struct Named {
    uint64_t status;
    const char* name;
  };
  static const Named kNames[] = {
      {static_cast<uint64_t>(RY_STATUS_UNSUPPORTED), "StatusUnsupported"},
      {static_cast<uint64_t>(RY_STATUS_OUT_OF_MEMORY), "StatusOutOfMemory"},
      {static_cast<uint64_t>(RY_STATUS_INVALID_ARGUMENT), "StatusInvalidArgument"},
      {static_cast<uint64_t>(RY_STATUS_NOT_PERMITTED), "StatusNotPermitted"},
      {static_cast<uint64_t>(RY_STATUS_OUT_OF_RANGE), "StatusOutOfRange"},
      {static_cast<uint64_t>(RY_STATUS_NOT_FOUND), "StatusNotFound"},
      {static_cast<uint64_t>(RY_STATUS_INVALID_NAME), "StatusInvalidName"},
      {0x8300080000000002ull, "ERROR_FILE_NOT_FOUND"},
      {0x8300080000000005ull, "ERROR_ACCESS_DENIED"},
      {0x8300080000000008ull, "ERROR_NOT_ENOUGH_MEMORY"},
      {0x830008000000007Eull, "ERROR_MOD_NOT_FOUND"},
      {0x830008000000007Full, "ERROR_PROC_NOT_FOUND"},
      {0x83000800000000C1ull, "ERROR_BAD_EXE_FORMAT"},
      {0x8300080000000241ull, "ERROR_INVALID_IMAGE_HASH"},
  };
  for (const Named& n : kNames)
    if (n.status == static_cast<uint64_t>(status)) return n.name;
  return nullptr;
}

// What the load callback needs to say which plugin did not load and why: the names rycon gave
// with "--plug" (the host calls back once for each, in order), and the printer and logger that
// read the host's line about the failure.
struct LoadReport {
  const std::vector<std::string>* names;
  size_t next = 0;
  Printer* printer;
  const ryhost::Logger* logger;
};

// Reports each secondary plugin as the host loads it: a record of rycon's for a plugin that
// loaded; for one that did not, a line on standard error at once with its name, the status's
// name and the reason the host's log gave for it.
void OnPluginLoaded(RyStatus status, RyPluginObject* plugin, uintptr_t context) {
  Plugin self(g_self);
  auto* report = reinterpret_cast<LoadReport*>(context);
  std::string name = report->next < report->names->size() ? (*report->names)[report->next] : "";
  ++report->next;
  if (plugin == nullptr) {
    // The host has written its line about the failure by now: read it (and show what came
    // before it, in order).
    report->printer->Drain(*report->logger);
    std::string line =
        "rycon: the plugin " + (name.empty() ? std::string("?") : name) + " did not load: ";
    const char* status_name = StatusName(status);
    char hex[24];
    snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(status));
    line += status_name != nullptr ? std::string(status_name) + " (" + hex + ")" : hex;
    std::string reason = report->printer->LoadFailureReason(name, status);
    if (!reason.empty()) line += ": " + reason;
    fprintf(stderr, "%s\n", line.c_str());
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
    LoadReport report{&options.plugins, 0, &printer, &logger};
    Status loaded = host.LoadSecondaryPlugins(g_self, argc, argv, OnPluginLoaded,
                                              reinterpret_cast<uintptr_t>(&report));
    if (ryhost::Failed(loaded)) {
      // The host has unloaded them all again.
      result = loaded;
    } else {
      // Drain, then wait: while records keep coming the wait lingers with the ring's busy flag
      // held (writers then skip the event) and returns as soon as one is committed.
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
