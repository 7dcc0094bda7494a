// Command lines of the tools (rytrace, rysign): one way to parse options, ask for help and the
// version, and report a usage error.
//
// Options are parsed with the C library's getopt_long, GNU style: options and operands in any
// order, "--" ends the options, a long option may be abbreviated while it stays unambiguous and
// takes its value as "--name=value" or "--name value". Every command takes --help (its help
// text on standard output, exit 0) and --version ("TOOL VERSION", exit 0). A usage error is one
// line on standard error, "TOOL: problem (see TOOL COMMAND --help)", and exit status 2; an
// unknown option or command names the nearest one when one is close ("did you mean --level?").
//
// getopt_long keeps its state in globals: parse from one thread at a time. Parse may reorder
// argv's elements (operands move behind the options), as getopt_long does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rytools {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The project's version, "0.1.0.0".
const char* ProjectVersion();

struct OptionSpec {
  const char* name;  // long name, without "--"
  char short_name;   // 0 for none
  bool takes_value;
  int id;  // what the handler is given: 256 or more
};

// Called for each option, in order; value is null for an option without one. Returns an empty
// string to go on, or the problem ("bad value '7' for --level: ..."), which becomes the usage
// error.
using OptionHandler = std::function<std::string(int id, const char* value)>;

class CommandLine {
 public:
  // tool: "rytrace"; command: the subcommand ("run"), or null for the tool itself. help: the
  // text --help prints.
  // failure_code: the exit status of Fail (a tool that runs commands has one of its own).
  CommandLine(const char* tool, const char* command, const char* help,
              int failure_code = kExitFailure)
      : tool_(tool), command_(command), help_(help), failure_code_(failure_code) {}

  // Parses argv[1..argc) (argv[0] names the command). With stop_at_operand the options end at
  // the first operand, and it and everything after it are operands (a command to run with its
  // own options). True when the command should go on, with the operands in *operands; false
  // when it is over (help or version shown, or a usage error reported), with the exit status in
  // *exit_code.
  bool Parse(int argc, char** argv, const std::vector<OptionSpec>& options,
             const OptionHandler& handler, std::vector<std::string>* operands, int* exit_code,
             bool stop_at_operand = false) const;

  // Reports a usage error (one line) and returns kExitUsage.
  int Usage(const std::string& problem) const;
  // Reports a failure ("TOOL: message") and returns code, or the line's failure code.
  int Fail(const std::string& message, int code) const;
  int Fail(const std::string& message) const { return Fail(message, failure_code_); }
  int failure_code() const { return failure_code_; }
  // "TOOL: warning: message" on standard error.
  void Warn(const std::string& message) const;

  const char* tool() const { return tool_; }

 private:
  const char* tool_;
  const char* command_;
  const char* help_;
  int failure_code_;
};

// The candidate nearest to written by edit distance (insertions, deletions, substitutions and
// swaps of two neighbours), when it is near enough to be a slip: at most 1 edit for names of up
// to 4 characters, 2 for longer ones; null when none is (or two are equally near).
const char* Nearest(const std::string& written, const std::vector<const char*>& candidates);

// Prints "TOOL VERSION\n" on standard output; returns 0.
int PrintVersion(const char* tool);

// A command of a tool: its name, and its entry, which parses argv[0..argc) with its name as
// argv[0].
struct Subcommand {
  const char* name;
  std::function<int(int argc, char** argv)> run;
};

// The tool's own command line: runs the command that argv[1] names; "help" prints the tool's
// help and "help COMMAND" the command's (exit 0); before a command only --help and --version are
// taken; a missing or unknown command is a usage error. Returns the exit status.
int RunSubcommand(const char* tool, const char* help, int argc, char** argv,
                  const std::vector<Subcommand>& commands);

}  // namespace rytools
