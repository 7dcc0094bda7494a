/*
 * Turns a tool's arguments into option callbacks, operands and an exit code, with errors on stderr
 * in one format and a spelling hint where one name is clearly nearest. RunSubcommand picks a
 * command by the first argument and passes it the rest of argv; what comes before a command goes
 * through CommandLine::Parse. Parse adds --help and --version to the given options and drives
 * getopt_long, whose state is global, so two parses must not run at once. When it returns false,
 * the caller is to end with *exit_code, which may be 0.
 */
#include "tools/common/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rytools {
namespace {

// Ids of the options every command has, beyond any a tool uses.
constexpr int kHelpId = 1 << 20;
// Both ids lie above 255 because Parse takes a smaller getopt result for an option letter and a
// larger one for an id.
constexpr int kVersionId = kHelpId + 1;

// The pointer returned points into options, so it holds as long as that vector is neither changed
// nor destroyed.
const OptionSpec* FindById(const std::vector<OptionSpec>& options, int id) {
  for (const OptionSpec& spec : options)
    if (spec.id == id) return &spec;
  return nullptr;
}

// A short_name of 0 means the option has no letter, so such options are passed over.
const OptionSpec* FindByShortName(const std::vector<OptionSpec>& options, int c) {
  for (const OptionSpec& spec : options)
    if (spec.short_name != 0 && spec.short_name == c) return &spec;
  return nullptr;
}

std::string Spelling(const OptionSpec& spec) {
  return std::string("--") + spec.name;
}

// The long option the user wrote, without "=value".
std::string WrittenName(const char* arg) {
  std::string text = arg != nullptr ? arg : "";
  size_t equals = text.find('=');
  return equals == std::string::npos ? text : text.substr(0, equals);
}

// How many options start with the name written ("--lev" and its like).
int Matches(const std::vector<OptionSpec>& options, const std::string& written) {
  if (written.compare(0, 2, "--") != 0) return 0;
  // With options "level" and "length", "--le" counts 2 and "--lev" counts 1.
  std::string name = written.substr(2);
  int n = 0;
  for (const OptionSpec& spec : options)
    if (std::strncmp(spec.name, name.c_str(), name.size()) == 0) ++n;
  return n;
}

// Optimal string alignment distance: edits of one character, and swaps of two neighbours.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
  // column 0 stand for the empty prefix, hence the extra one in each size.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Counts a swap of neighbours as one edit: "strat" is 1 from "start", where two
      // substitutions would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "; did you mean --level?" for an unknown long option near one of options, else empty.
std::string OptionHint(const std::string& written, const std::vector<OptionSpec>& options) {
  if (written.compare(0, 2, "--") != 0) return {};
  std::vector<const char*> names;
  for (const OptionSpec& spec : options) names.push_back(spec.name);
  const char* nearest = Nearest(written.substr(2), names);
  return nearest != nullptr ? std::string("; did you mean --") + nearest + "?" : std::string();
}

// "unknown command 'strat'; did you mean 'start'?"
std::string UnknownCommand(const std::string& command, const std::vector<Subcommand>& commands) {
  std::vector<const char*> names;
  for (const Subcommand& c : commands) names.push_back(c.name);
  names.push_back("help");
  const char* nearest = Nearest(command, names);
  return "unknown command '" + command + "'" +
         (nearest != nullptr ? std::string("; did you mean '") + nearest + "'?" : std::string());
}

}  // namespace

// Returns the single closest candidate, or null when none is near enough, two different names are
// equally near, or the word already equals one. The pointer is one of those passed in, not a copy.
const char* Nearest(const std::string& written, const std::vector<const char*>& candidates) {
  // Words of up to 4 letters may be off by one edit, longer ones by two. best_distance starts one
  // above the limit, so the first candidate accepted is within it.
  const size_t limit = written.size() <= 4 ? 1 : 2;
  const char* best = nullptr;
  size_t best_distance = limit + 1;
  bool tied = false;
  for (const char* candidate : candidates) {
    size_t distance = EditDistance(written, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
      // A strictly nearer candidate ends an earlier tie; the same name listed twice does not make
      // one.
      tied = false;
    } else if (distance == best_distance && best != nullptr && std::strcmp(best, candidate) != 0) {
      tied = true;
    }
  }
  return best != nullptr && !tied && best_distance > 0 ? best : nullptr;
}

const char* ProjectVersion() {
  return RY_TOOL_VERSION;
}

int PrintVersion(const char* tool) {
  std::printf("%s %s\n", tool, ProjectVersion());
  // Standard output is buffered, so a failed write, to a full disk for instance, may not show
  // until the flush.
  return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

// Returns the usage exit code, so a caller can report and return in one statement. The hint names
// the command too when there is one: "see TOOL COMMAND --help".
int CommandLine::Usage(const std::string& problem) const {
  std::string see = command_ != nullptr ? std::string(tool_) + " " + command_ : tool_;
  std::fprintf(stderr, "%s: %s (see %s --help)\n", tool_, problem.c_str(), see.c_str());
  return kExitUsage;
}

int CommandLine::Fail(const std::string& message, int code) const {
  std::fprintf(stderr, "%s: %s\n", tool_, message.c_str());
  return code;
}

void CommandLine::Warn(const std::string& message) const {
  std::fprintf(stderr, "%s: warning: %s\n", tool_, message.c_str());
}

// Calls handler for options in the order they are met, so earlier ones have taken effect when a
// later one fails. A non-empty string from handler is reported as a usage error. On success
// operands is replaced and *exit_code is left alone.
bool CommandLine::Parse(int argc, char** argv, const std::vector<OptionSpec>& options,
                        const OptionHandler& handler, std::vector<std::string>* operands,
                        int* exit_code, bool stop_at_operand) const {
  // The shared options go after the tool's own, so a tool that uses 'h' itself gets its own option
  // from the lookup.
  std::vector<OptionSpec> all = options;
  all.push_back({"help", 'h', false, kHelpId});
  all.push_back({"version", 0, false, kVersionId});
  // '+' stops at the first operand; ':' makes a missing value its own answer.
  std::string short_options = stop_at_operand ? "+:" : ":";
  std::vector<option> long_options;
  for (const OptionSpec& spec : all) {
    // With a null flag pointer, getopt_long returns spec.id itself.
    long_options.push_back(
        {spec.name, spec.takes_value ? required_argument : no_argument, nullptr, spec.id});
    if (spec.short_name != 0) {
      short_options.push_back(spec.short_name);
      if (spec.takes_value) short_options.push_back(':');
    }
  }
  // getopt_long finds the end of the table by this zero entry.
  long_options.push_back({nullptr, 0, nullptr, 0});

  optind = 0;  // glibc: start afresh, whatever an earlier parse left
  opterr = 0;  // the messages are ours
  for (;;) {
    int c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) break;
    const char* written = optind > 0 && optind <= argc ? argv[optind - 1] : nullptr;
    if (c == '?' || c == ':') {
      // optopt: the option's id (long), its letter (short), or 0 for an unknown long option.
      const OptionSpec* spec = optopt >= 256 ? FindById(all, optopt)
                               : optopt > 0  ? FindByShortName(all, optopt)
                                             : nullptr;
      std::string problem;
      if (c == ':' && spec != nullptr) {
        problem = "option " + Spelling(*spec) + " needs a value";
      } else if (spec != nullptr && optopt >= 256) {
        // A known long option comes back as '?' when it was given "=value" but takes none.
        problem = "option " + Spelling(*spec) + " takes no value";
      } else if (optopt != 0) {
        problem = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
      } else {
        std::string name = WrittenName(written);
        // getopt_long accepts a unique abbreviation by itself and reports unknown and ambiguous
        // names alike, so the matches are counted here to tell them apart.
        problem = Matches(all, name) > 1 ? "ambiguous option '" + name + "'"
                                          : "unknown option '" + name + "'" + OptionHint(name, all);
      }
      *exit_code = Usage(problem);
      return false;
    }
    const OptionSpec* spec = c < 256 ? FindByShortName(all, c) : FindById(all, c);
    if (spec == nullptr) {
      std::string name = WrittenName(written);
      *exit_code = Usage("unknown option '" + name + "'" + OptionHint(name, all));
      return false;
    }
    if (spec->id == kHelpId) {
      std::fputs(help_, stdout);
      *exit_code = std::fflush(stdout) == 0 ? 0 : failure_code_;
      return false;
    }
    if (spec->id == kVersionId) {
      *exit_code = PrintVersion(tool_) == 0 ? 0 : failure_code_;
      return false;
    }
    // An option without a value passes null, so handler must not read the value for it.
    std::string problem = handler(spec->id, spec->takes_value ? optarg : nullptr);
    if (!problem.empty()) {
      *exit_code = Usage(problem);
      return false;
    }
  }
  // getopt_long has moved the operands behind the options by now. With stop_at_operand nothing is
  // moved, and the rest from the first operand on is taken as it stands, options included.
  operands->clear();
  for (int i = optind; i < argc; ++i) operands->push_back(argv[i]);
  return true;
}

int RunSubcommand(const char* tool, const char* help, int argc, char** argv,
                  const std::vector<Subcommand>& commands) {
  CommandLine line(tool, nullptr, help);
  if (argc >= 2 && argv[1][0] != '-') {
    const std::string command = argv[1];
    // The command's name becomes its argv[0], so its own parse starts at the argument after it.
    for (const Subcommand& c : commands)
      if (command == c.name) return c.run(argc - 1, argv + 1);
    // Looked up after the table, so a tool may define a "help" command of its own.
    if (command == "help") {
      if (argc == 2) {
        std::fputs(help, stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitFailure;
      }
      if (argc > 3) return line.Usage("help takes one command");
      // "help COMMAND" is "COMMAND --help".
      for (const Subcommand& c : commands) {
        if (argv[2] != std::string(c.name)) continue;
        // An array rather than a literal, because argv elements are pointers to writable
        // characters.
        char help_option[] = "--help";
        char* help_argv[] = {argv[2], help_option, nullptr};
        return c.run(2, help_argv);
      }
      return line.Usage(UnknownCommand(argv[2], commands));
    }
    return line.Usage(UnknownCommand(command, commands));
  }
  // Only --help and --version come before a command.
  std::vector<std::string> operands;
  int code = 0;
  // Accepts no options but the two shared ones and stops at the first operand, so options meant
  // for a command are not judged here.
  if (!line.Parse(
          argc, argv, {}, [](int, const char*) { return std::string(); }, &operands, &code, true))
    return code;
  // Reached with no arguments at all, or with an operand such as a lone "-", which the test for a
  // leading dash above lets through to Parse.
  return line.Usage(operands.empty() ? "missing command" : UnknownCommand(operands[0], commands));
}

}  // namespace rytools
