// The help texts of rytrace and of each of its commands.

#include "tools/rytrace/help_texts.h"

namespace rytrace {

// Adjacent literals are joined with nothing between them, so each line carries its own \n, and the
// text ends with one, so a caller need not add it. The extern declaration in the header matters
// here: a const array at namespace scope otherwise has internal linkage, and other sources could
// not link to it.
const char kMainHelp[] =
    "usage: rytrace COMMAND [OPTION...]\n"
    "\n"
    "Runs trace sessions that enable ryhost's trace provider and shows their messages.\n"
    "\n"
    "commands:\n"
    "  run [OPTION...] [--] COMMAND [ARG...]  trace the process COMMAND starts, until it ends\n"
    "  start NAME [OPTION...]                 run a named session until stopped or interrupted\n"
    "  stop NAME                              stop a named session\n"
    "  update NAME [--level N] [--flags X]    change the level or flags of a named session\n"
    "  list [--json]                          show the running sessions\n"
    "  format [OPTION...] FILE                show the messages of a trace file\n"
    "  export (--chrome OUT | --ctf DIR) FILE write a trace file for timeline viewers\n"
    "  catalogue                              list the trace points the catalogue knows\n"
    "  help [COMMAND]                         show this help, or the command's\n"
    "\n"
    "Options may come before or after the operands; \"--\" ends them. Every command takes\n"
    "--help and --version.\n"
    "\n"
    "Exit status: 0 on success (run: the command's own status), 2 for a usage error, 125 when\n"
    "rytrace itself fails; run gives 127 when the command is not found, 126 when it cannot be\n"
    "run.\n";

// A macro rather than an array, because only literals can be pasted into the longer help texts at
// compile time. run, start and format share it. The backslash must stay the last character of each
// continued line, and a // comment inside would swallow the lines after it. The words listed for
// --color are the three that ParseColourChoice accepts.
#define RY_SHOW_OPTIONS                                                                         \
  "  -c, --component NAME  show only messages of these components (NAME,NAME...; repeatable)\n" \
  "  -p, --pid PID         show only messages of these processes (PID,PID...; repeatable)\n"    \
  "      --json            one JSON object per line instead of text\n"                          \
  "      --summary         fold consecutive messages of one kind from one process into one\n"   \
  "                        line listing their arguments' values and the count (\"[7 times]\")\n" \
  "      --color WHEN      colour the levels: auto (on a terminal, unless NO_COLOR is set),\n"  \
  "                        always or never (default auto)\n"                                    \
  "      --time STYLE      local (default, with its UTC offset), utc (marked Z) or relative\n"  \
  "                        (seconds after the first message shown)\n"                           \
  "      --catalogue FILE  the message catalogue (default: ryhost.catalogue beside rytrace)\n"

// Shared by run and start, the commands that open a session. The defaults stated here hold for a
// new session only, which is why update words its own options. For --flags the lowest bit must be
// set: 0x1 and 0x3 qualify, 0x2 does not.
#define RY_SESSION_OPTIONS                                                                      \
  "  -l, --level N         level to enable, by number or name as rycon takes it: 1 critical,\n" \
  "                        2 error, 3 warning, 4 information (info), 5 verbose (default 4)\n"   \
  "      --flags X         enable flags in hex, bit 0 set (default 0x1)\n"                      \
  "  -o, --output FILE     also keep the raw messages in a new trace file, each as it comes\n"  \
  "      --force           let --output replace an existing file\n"

// The space before each macro name is needed: since C++11 a name touching the closing quote is
// read as a literal suffix and would not expand. Unlike the general rule in kMainHelp, options
// after the operand are not rytrace's: in "run ls --json" the --json goes to ls. For 128+N, signal
// 15 gives 143.
const char kRunHelp[] =
    "usage: rytrace run [OPTION...] [--] COMMAND [ARG...]\n"
    "\n"
    "Starts COMMAND with ryhost's trace provider enabled for its process only, prints each\n"
    "message as it arrives and exits with COMMAND's exit status (128+N when signal N ended it;\n"
    "125 when rytrace itself fails, 127 when COMMAND is not found, 126 when it cannot be run).\n"
    "The options end at COMMAND: what follows it is COMMAND's. When standard output is closed,\n"
    "printing stops and the trace file is still written.\n"
    "\n" RY_SESSION_OPTIONS RY_SHOW_OPTIONS;

// Takes the same two option blocks as run, in the same order, so an option added to either macro
// shows up in both. By the naming rule "a.b-1" is a valid name and ".a" is not.
const char kStartHelp[] =
    "usage: rytrace start NAME [OPTION...]\n"
    "\n"
    "Runs the session NAME in the foreground, enabling ryhost's trace provider in every process\n"
    "of this user, running already or started later, until `rytrace stop NAME` or an interrupt.\n"
    "NAME: letters, digits, '-', '_' and '.', not starting with '.'.\n"
    "\n" RY_SESSION_OPTIONS RY_SHOW_OPTIONS;

// No option block is pasted in, since stop takes just the name.
const char kStopHelp[] =
    "usage: rytrace stop NAME\n"
    "\n"
    "Stops the running session NAME: its providers are disabled and it exits.\n";

// Spells out its two options instead of using RY_SESSION_OPTIONS, which would promise defaults and
// an --output that do not apply: with --level 5 alone, the flags stay as they are.
const char kUpdateHelp[] =
    "usage: rytrace update NAME [--level N] [--flags X]\n"
    "\n"
    "Changes the level, the flags or both that the running session NAME enables; what is not\n"
    "given keeps the session's current value.\n"
    "\n"
    "  -l, --level N  level to enable, 1 to 5 or its name (critical ... verbose)\n"
    "      --flags X  enable flags in hex, bit 0 set\n";

// The fields are named in the order of a line, so a change to the listing's columns needs the same
// change here. Its --json is worded apart because the objects are sessions, not messages.
const char kListHelp[] =
    "usage: rytrace list [--json]\n"
    "\n"
    "Shows the running sessions of this user, one line each: name, the level and flags it\n"
    "enables, the processes connected to it, the messages it has handed over, the messages its\n"
    "processes dropped, and whether it enables every process or one.\n"
    "\n"
    "      --json  one JSON object per session instead\n";

// The -l here filters what was recorded, whereas the one in RY_SESSION_OPTIONS enables levels at
// the source, so the two texts must stay separate. Lower numbers are more severe: -l 3 shows
// levels 1, 2 and 3.
const char kFormatHelp[] =
    "usage: rytrace format [OPTION...] FILE\n"
    "\n"
    "Shows the messages of a trace file written by --output, one line each, reading it as it\n"
    "goes. A file that is cut short or malformed gives an error after the messages that could\n"
    "be read. FILE must be a regular file. A file recorded with another catalogue than the one\n"
    "used to show it gives a warning.\n"
    "\n"
    "  -f, --follow          when the end is reached, wait for more, until interrupted\n"
    "  -l, --level N         only messages of level N (1 to 5, or its name) or more severe\n"
    RY_SHOW_OPTIONS;

// The --catalogue line repeats the one in RY_SHOW_OPTIONS, since the macro cannot be pasted in
// part; a new default has to be written in both places.
const char kExportHelp[] =
    "usage: rytrace export (--chrome OUT | --ctf DIR) [OPTION...] FILE\n"
    "\n"
    "Writes the messages of the trace file FILE, in time order, for timeline viewers. A file\n"
    "that is cut short or malformed is exported up to where it stops, with an error.\n"
    "\n"
    "      --chrome OUT      Chrome trace-event JSON: a track per process and thread, an instant\n"
    "                        event per message with its text and arguments, a counter of the\n"
    "                        messages lost\n"
    "      --ctf DIR         a Common Trace Format 1.8 trace: DIR/metadata and DIR/stream (DIR\n"
    "                        is made when missing)\n"
    "      --force           replace OUT, or DIR's files, when they exist\n"
    "      --catalogue FILE  the message catalogue (default: ryhost.catalogue beside rytrace)\n";

// The columns are tab-separated and so can be read by scripts, which makes their order part of
// what users rely on.
const char kCatalogueHelp[] =
    "usage: rytrace catalogue [--catalogue FILE]\n"
    "\n"
    "Prints the catalogue, one trace point per line, tab-separated: message GUID, number, level,\n"
    "component, argument kinds, format text.\n";

}  // namespace rytrace
