// The plugin subsystem end to end: a real ryhost in a tree of its own, with fixture plugins laid
// out under the names it loads. The fixtures say on standard output what the host asked of them;
// the host's own side shows in its exit status and its trace messages.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/plugins/plugins_test_support.h"

namespace ry::plugins_test {
namespace {

using Lines = std::vector<std::string>;

// Each pair is a fixture file and the name it is laid out under. The host looks for the second
// name, so a test decides which fixture answers to it.
const std::pair<std::string, std::string> kMain = {"fixture_main.dll", "rycon.dll"};
const std::pair<std::string, std::string> kBus = {"fixture_bus.dll", "rybus.dll"};
const std::pair<std::string, std::string> kComms = {"fixture_comms.dll", "rycomms.dll"};

// Exit statuses of the results these tests see.
constexpr int kExitInvalidArgument = 2;            // StatusInvalidArgument
constexpr int kExitNotRegistered = 3;              // StatusNotRegistered
constexpr int kExitOutOfRange = 9;                 // StatusOutOfRange
constexpr int kExitNotFound = 0x11;                // StatusNotFound
// A process passes on the low 8 bits of its exit status, so 577 (0x241) arrives as 0x41, which is
// 65.
constexpr int kExitInvalidImageHash = 577 & 0xFF;  // Win32 error 577

// The top bit marks a failure. In these statuses the code sits in the low part of the upper 32
// bits, and that code is what the process exits with: 0x8000000900000000 gives exit status 9.
const std::string kNotPermitted = "0x8000000500000000";
const std::string kInvalidArgument = "0x8000000200000000";
const std::string kOutOfRange = "0x8000000900000000";
const std::string kNotRegistered = "0x8000000300000000";

TEST(PluginDriverEndToEnd, RunsTheMainPluginAndItsStatusIsTheExitStatus) {
  HostTree tree(HostTree::Plugins{kMain});
  struct Case {
    std::string exit_argument;
    int exit_status;
  };
  const Case cases[] = {
      {"--fx-exit=0", 0},
      {"--fx-exit=0x8000000900000000", kExitOutOfRange},
      {"--fx-exit=5", 0},  // a positive status is a success
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_argument);
    HostRun r = RunHost(tree, {"--main", "rycon", c.exit_argument});
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    // argc counts the program name and the three arguments. The order is fixed: the load call (1),
    // the run, the unload call (2) and the final release (3), whatever status the run returned.
    EXPECT_EQ(LinesStartingWith(r.out, "main: "),
              (Lines{"main: entry 1 size=16 argc=4", "main: run argc=4", "main: entry 2",
                     "main: entry 3"}));
  }
}

// The fixture that can run is laid out as ryscm and one without an entry point as rycon. Picking
// the wrong name would therefore print a "no-entry: " line or lose the "main: run" line.
TEST(PluginDriverEndToEnd, ChoosesTheMainPluginByTheLastMainOption) {
  HostTree tree(
      HostTree::Plugins{{"fixture_main.dll", "ryscm.dll"}, {"fixture_no_entry.dll", "rycon.dll"}});
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    bool runs;
  };
  // Names must match exactly: capitals, a file extension or a bare name without --main are
  // refused, all with the same exit status.
  const Case cases[] = {
      {{"--main", "rycon", "--main", "ryscm"}, 0, true},
      {{"--main", "ryscm", "--main"}, kExitInvalidArgument, false},  // last wins, and has no value
      {{"--main", "--main"}, kExitInvalidArgument, false},           // the value is examined too
      {{"--main", "RYSCM"}, kExitInvalidArgument, false},
      {{"--main", "ryscm.dll"}, kExitInvalidArgument, false},
      {{"ryscm"}, kExitInvalidArgument, false},
      {{"--plug", "rybus"}, kExitInvalidArgument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    HostRun r = TraceHost(tree, c.args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    EXPECT_EQ(LinesStartingWith(r.out, "main: run").size(), c.runs ? 1u : 0u) << r.out;
    EXPECT_TRUE(LinesStartingWith(r.out, "no-entry: ").empty()) << r.out;
  }
  // Exit status 2 cannot tell the refusals apart, so the trace message does: 11 when there is no
  // --main, 15 for a name that is not known and 10 for a --main without a value.
  HostRun none = TraceHost(tree, {"--plug", "rybus"});
  EXPECT_EQ(TraceLines(none.out, "selection", 11).size(), 1u) << none.out;
  HostRun capitals = TraceHost(tree, {"--main", "RYSCM"});
  EXPECT_EQ(TraceLines(capitals.out, "selection", 15).size(), 1u) << capitals.out;
  HostRun last = TraceHost(tree, {"--main", "ryscm", "--main"});
  EXPECT_EQ(TraceLines(last.out, "selection", 10).size(), 1u) << last.out;
}

// A version request wins even when a main plugin is named: the driver's message 17 is absent and
// the plugin is not called. The second run shows that the same message does appear otherwise, so
// its absence means something.
TEST(PluginDriverEndToEnd, EveryRunButAVersionReportGoesToTheDriver) {
  HostTree tree(HostTree::Plugins{kMain});
  HostRun version = TraceHost(tree, {"--main", "rycon", "--version"});
  EXPECT_EQ(version.exit_status, 0) << version.out;
  EXPECT_TRUE(TraceLines(version.out, "driver", 17).empty()) << version.out;
  EXPECT_TRUE(LinesStartingWith(version.out, "main: ").empty()) << version.out;

  HostRun run = TraceHost(tree, {"--main", "rycon"});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(TraceLines(run.out, "driver", 17).size(), 1u) << run.out;
  EXPECT_EQ(TraceLines(run.out, "driver", 11).size(), 1u) << run.out;
}

TEST(PluginDriverEndToEnd, LoadsFromTheExecutablesFolderWhateverTheCurrentDirectory) {
  HostTree tree(HostTree::Plugins{{"fixture_main.dll", "ryscm.dll"}});
  // The other tree offers a different module under the same file name and serves as the current
  // directory. If the search started there, the fixture without an entry would report that it was
  // mapped.
  HostTree elsewhere(HostTree::Plugins{{"fixture_no_entry.dll", "ryscm.dll"}});
  HostRun r = RunHost(tree, {"--main", "ryscm"}, elsewhere.root().string());
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "main: run").size(), 1u) << r.out;
  EXPECT_TRUE(LinesStartingWith(r.out, "no-entry: ").empty()) << r.out;
}

// Each option spoils the run interface in its own way, and all three must end alike: the load
// succeeded, so the plugin gets its unload call and final release although it was not run, and the
// exit status says not registered.
TEST(PluginDriverEndToEnd, AMainPluginWithoutAUsableRunInterfaceFailsAndIsStillUnloaded) {
  HostTree tree(HostTree::Plugins{kMain});
  for (const char* option : {"--fx-no-run", "--fx-short-run", "--fx-null-run"}) {
    SCOPED_TRACE(option);
    HostRun r = TraceHost(tree, {"--main", "rycon", option});
    EXPECT_EQ(r.exit_status, kExitNotRegistered) << r.out;
    // The run line is in the list of lines to look for but not in the expected result, so a plugin
    // that was run after all would fail the comparison.
    EXPECT_EQ(LinesAmong(r.out, {"main: entry 1 size=16 argc=4", "main: run argc=4",
                                 "main: entry 2", "main: entry 3"}),
              (Lines{"main: entry 1 size=16 argc=4", "main: entry 2", "main: entry 3"}));
    EXPECT_EQ(TraceLines(r.out, "driver", 21).size(), 1u) << r.out;
    EXPECT_TRUE(TraceLines(r.out, "object", 16).empty()) << r.out;  // nothing left behind
  }
}

// Shows how far each failure lets the main plugin get. A failed load call is followed by the final
// release (3) without an unload call (2), because unloading belongs to a load that succeeded. An
// unsigned module prints nothing at all.
TEST(PluginDriverEndToEnd, LoadFailuresOfTheMainPlugin) {
  struct Case {
    std::string name;
    std::string fixture;
    std::vector<std::string> args;
    int exit_status;
    Lines said;
  };
  const Case cases[] = {
      // No SaPluginEntry: the module is mapped but never called.
      {"no entry", "fixture_no_entry.dll", {}, kExitNotFound, {"no-entry: mapped"}},
      // The load call fails: off the list, and the final release follows at once.
      {"load fails",
       "fixture_main.dll",
       {"--fx-main-load=0x8000000900000000"},
       kExitOutOfRange,
       {"main: entry 1 size=16 argc=4", "main: entry 3"}},
      // Interfaces a failing load call registered go with it.
      {"load fails after registering",
       "fixture_main.dll",
       {"--fx-main-load=0x8000000200000000", "--fx-self-find"},
       kExitInvalidArgument,
       {"main: entry 1 size=16 argc=5", "main: entry 3"}},
      // A positive status of the load call is a success, passed on.
      {"load says 7",
       "fixture_main.dll",
       {"--fx-main-load=7"},
       0,
       {"main: entry 1 size=16 argc=4", "main: run argc=4", "main: entry 2", "main: entry 3"}},
      {"unsigned", "fixture_unsigned.dll", {}, kExitInvalidImageHash, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostTree tree(HostTree::Plugins{{c.fixture, "rycon.dll"}});
    std::vector<std::string> args = {"--main", "rycon"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun r = TraceHost(tree, args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    // The two groups of lines are collected one after the other, which loses their order in the
    // output. That does no harm, as a case lays out a single fixture.
    Lines said = LinesStartingWith(r.out, "main: ");
    for (const std::string& line : LinesStartingWith(r.out, "no-entry: ")) said.push_back(line);
    EXPECT_EQ(said, c.said) << r.out;
    // These two messages are how the teardown reports leftovers, as
    // TheTeardownReportsWhatAPluginLeftBehind shows, so a failed load must produce neither.
    EXPECT_TRUE(TraceLines(r.out, "object", 16).empty()) << r.out;
    EXPECT_TRUE(TraceLines(r.out, "statistics", 15).empty()) << r.out;
  }
}

TEST(PluginDriverEndToEnd, AnUnsignedOrTamperedModuleIsRefusedWith577) {
  HostTree tree(HostTree::Plugins{});
  std::ifstream in(kFixtures + "/fixture_main.dll", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Confirms that the fixture was really read. With a missing file the string would be empty, and
  // the change of a byte in its middle would be out of bounds.
  ASSERT_GT(bytes.size(), 4096u);
  // One flipped bit keeps the file's size and changes its contents, so the refusal has to come
  // from checking the contents.
  bytes[bytes.size() / 2] ^= 0x01;
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the host starts.
  std::ofstream((tree.root() / "rycon.dll").string(), std::ios::binary) << bytes;
  tree.Add("fixture_unsigned.dll", "ryscm.dll");

  for (const char* name : {"rycon", "ryscm"}) {
    SCOPED_TRACE(name);
    HostRun r = TraceHost(tree, {"--main", name});
    EXPECT_EQ(r.exit_status, kExitInvalidImageHash) << r.out;
    EXPECT_TRUE(LinesStartingWith(r.out, "main: ").empty()) << r.out;
    Lines failed = TraceLines(r.out, "plugin", 18);
    ASSERT_EQ(failed.size(), 1u) << r.out;
    // The trace carries the full status, whose low part 0x241 is 577. The exit status shows just
    // its low byte, so the whole error number can be checked here alone.
    EXPECT_NE(failed[0].find("0x8300080000000241"), std::string::npos) << failed[0];
    EXPECT_EQ(TraceLines(r.out, "selection", 16).size(), 1u) << r.out;
  }
}

// Loading follows the command line, with the main plugin's callback after each plugin. Unloading
// runs backwards, and a plugin gets both its unload call and its final release before the next one
// is touched.
TEST(PluginDriverEndToEnd, SecondaryPluginsLoadInOrderAndUnloadInReverse) {
  HostTree tree(HostTree::Plugins{kMain, kBus, kComms});
  HostRun r =
      RunHost(tree, {"--main", "rycon", "--fx-secondary", "--plug", "rybus", "--plug", "rycomms"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(
      LinesAmong(r.out,
                 {"bus: entry 1", "bus: entry 2", "bus: entry 3", "comms: entry 1",
                  "comms: entry 2", "comms: entry 3", "main: callback 0x0000000000000000 plugin",
                  "main: load secondary plugins 0x0000000000000000",
                  "main: unload secondary plugins 0x0000000000000000"}),
      (Lines{"bus: entry 1", "main: callback 0x0000000000000000 plugin", "comms: entry 1",
             "main: callback 0x0000000000000000 plugin",
             "main: load secondary plugins 0x0000000000000000", "comms: entry 2", "comms: entry 3",
             "bus: entry 2", "bus: entry 3", "main: unload secondary plugins 0x0000000000000000"}));
}

// Names are not merged: the second rybus is a plugin of its own with its own load call, so two
// complete pairs of unload and release follow.
TEST(PluginDriverEndToEnd, TheSameNameTwiceLoadsTwoPlugins) {
  HostTree tree(HostTree::Plugins{kMain, kBus});
  HostRun r = RunHost(tree, {"--main", "rycon", "--fx-secondary", "--plug", "rybus", "--plug",
                             "rybus"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(LinesAmong(r.out, {"bus: entry 1", "bus: entry 2", "bus: entry 3"}),
            (Lines{"bus: entry 1", "bus: entry 1", "bus: entry 2", "bus: entry 3", "bus: entry 2",
                   "bus: entry 3"}));
}

// A failure part way undoes what was loaded before it: with rybus loaded and the next name
// unknown, rybus is unloaded before the load call returns its error. The callback hears of an
// unknown name or a failed load with no plugin, but a --plug without a value ends the loading
// without a callback.
TEST(PluginDriverEndToEnd, SecondaryPluginFailures) {
  HostTree tree(HostTree::Plugins{kMain, kBus, kComms});
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_status;
    Lines said;  // the lines of main and bus, in order
  };
  const Case cases[] = {
      {"a name not in the table after one that loaded",
       {"--plug", "rybus", "--plug", "rynone"},
       kExitInvalidArgument,
       {"bus: entry 1", "main: callback 0x0000000000000000 plugin",
        "main: callback " + kInvalidArgument + " none", "bus: entry 2", "bus: entry 3",
        "main: load secondary plugins " + kInvalidArgument}},
      {"--plug last",
       {"--plug", "rybus", "--plug"},
       kExitInvalidArgument,
       {"bus: entry 1", "main: callback 0x0000000000000000 plugin", "bus: entry 2", "bus: entry 3",
        "main: load secondary plugins " + kInvalidArgument}},
      {"the load call fails",
       {"--plug", "rybus", "--fx-bus-load=0x8000000900000000"},
       kExitOutOfRange,
       {"bus: entry 1", "bus: entry 3", "main: callback " + kOutOfRange + " none",
        "main: load secondary plugins " + kOutOfRange}},
      {"the load call says 7",
       {"--plug", "rybus", "--fx-bus-load=7"},
       0,
       {"bus: entry 1", "main: callback 0x0000000000000007 plugin",
        "main: load secondary plugins 0x0000000000000007", "bus: entry 2", "bus: entry 3"}},
      {"a secondary plugin may not load secondary plugins",
       {"--plug", "rybus", "--fx-bus-try-load"},
       0,
       {"bus: entry 1", "bus: load secondary plugins " + kNotPermitted,
        "main: callback 0x0000000000000000 plugin",
        "main: load secondary plugins 0x0000000000000000", "bus: entry 2", "bus: entry 3"}},
      {"nor may the main plugin unload one through the table",
       {"--plug", "rybus", "--fx-unload-bus"},
       0,
       {"bus: entry 1", "main: callback 0x0000000000000000 plugin",
        "main: unload secondary through the table " + kNotPermitted,
        "main: load secondary plugins 0x0000000000000000", "bus: entry 2", "bus: entry 3"}},
      {"registrations during the unload and final release calls are refused, and the final "
       "release still comes",
       {"--plug", "rybus", "--fx-bus-late-register"},
       0,
       {"bus: entry 1", "main: callback 0x0000000000000000 plugin",
        "main: load secondary plugins 0x0000000000000000", "bus: entry 2",
        "bus: late register " + kNotPermitted, "bus: entry 3",
        "bus: late register " + kNotPermitted}},
  };
  // The sequence for bus differs with the cause. When its own load call fails it gets the final
  // release and no unload call, and that comes before the callback is told.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--main", "rycon", "--fx-secondary"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun r = TraceHost(tree, args);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out;
    // The three bus entry lines are added to the lines looked for even where a case does not
    // expect them, so an extra call into the plugin is noticed.
    Lines wanted = c.said;
    for (const char* line : {"bus: entry 1", "bus: entry 2", "bus: entry 3"})
      wanted.push_back(line);
    Lines said = LinesAmong(r.out, wanted);
    EXPECT_EQ(said, c.said) << r.out;
    EXPECT_TRUE(TraceLines(r.out, "object", 16).empty()) << r.out;
    EXPECT_TRUE(TraceLines(r.out, "statistics", 15).empty()) << r.out;
  }
}

// Unloading and final release come apart when somebody holds an interface. The unload call (2)
// comes at once and the interface can no longer be found, but the final release (3) waits until
// the main plugin lets go.
TEST(PluginDriverEndToEnd, AHeldInterfaceKeepsItsUnloadedPluginUntilReleased) {
  HostTree tree(HostTree::Plugins{kMain, kBus});
  HostRun r = RunHost(
      tree, {"--main", "rycon", "--fx-secondary", "--fx-hold-bus", "--fx-keep", "--plug", "rybus"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(LinesAmong(r.out, {"main: holding bus interface 1", "bus: entry 2", "bus: entry 3",
                               "main: find bus after its unload " + kNotRegistered,
                               "main: releasing bus interface 1"}),
            (Lines{"main: holding bus interface 1", "bus: entry 2",
                   "main: find bus after its unload " + kNotRegistered,
                   "main: releasing bus interface 1", "bus: entry 3"}));
}

// The table takes sixteen secondary plugins. The seventeenth load fails with out of range, but the
// main plugin carries on, so the run itself still ends with status 0.
TEST(PluginDriverEndToEnd, TheSeventeenthSecondaryPluginIsRefusedAndAllAreUnloaded) {
  HostTree tree(HostTree::Plugins{kMain, kBus});
  HostRun r = RunHost(tree, {"--main", "rycon", "--fx-17"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  Lines loads = LinesStartingWith(r.out, "main: load ");
  // The count must be exact before the loop and the check after it index up to element 16.
  ASSERT_EQ(loads.size(), 17u) << r.out;
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(loads[i], "main: load " + std::to_string(i + 1) + " 0x0000000000000000");
  EXPECT_EQ(loads[16], "main: load 17 " + kOutOfRange);
  // Sixteen of each call means that the refused plugin was not even started and that all the
  // others were unloaded and released once.
  EXPECT_EQ(LinesStartingWith(r.out, "bus: entry 1").size(), 16u);
  EXPECT_EQ(LinesStartingWith(r.out, "bus: entry 2").size(), 16u);
  EXPECT_EQ(LinesStartingWith(r.out, "bus: entry 3").size(), 16u);
}

TEST(PluginDriverEndToEnd, ALoadNestedInALoadCallbackCannotOverfillTheTable) {
  HostTree tree(HostTree::Plugins{kMain, kBus, kComms});
  HostRun r = TraceHost(tree, {"--main", "rycon", "--fx-nested"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  // The nested load takes the 16th entry; the outer one then finds no room for its plugin.
  EXPECT_EQ(LinesStartingWith(r.out, "main: nested load "),
            (Lines{"main: nested load 0x0000000000000000"}));
  EXPECT_EQ(LinesStartingWith(r.out, "main: outer load "),
            (Lines{"main: outer load " + kOutOfRange}));
  // Sixteen bus releases and one of comms make seventeen, one more than the table holds. The
  // plugin that found no room must therefore be released as well, although it has no entry.
  EXPECT_EQ(LinesStartingWith(r.out, "bus: entry 3").size(), 16u) << r.out;
  EXPECT_EQ(LinesStartingWith(r.out, "comms: entry 3").size(), 1u) << r.out;
  EXPECT_TRUE(TraceLines(r.out, "object", 16).empty()) << r.out;
}

// Misuse of the table is answered with a status and does not end the run: the plugin reports
// refusal after refusal and the host still exits with 0. The late registration comes between the
// unload call and the final release, when the plugin may no longer register.
TEST(PluginDriverEndToEnd, RefusedCallsThroughTheTable) {
  HostTree tree(HostTree::Plugins{kMain, kBus});
  HostRun r = TraceHost(tree, {"--main", "rycon", "--fx-checks", "--fx-main-late-register"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(
      LinesStartingWith(r.out, "main: "),
      (Lines{"main: entry 1 size=16 argc=5", "main: run argc=5",
             "main: register with a string owner " + kInvalidArgument,
             "main: unload a string " + kInvalidArgument,
             "main: register 16 bytes " + kInvalidArgument, "main: unload myself " + kNotPermitted,
             "main: load secondary plugins as another " + kNotPermitted,
             "main: unload secondary plugins as another " + kNotPermitted,
             "main: load a..b path 0x8000001800000000", "main: load a 4-byte span failed",
             "main: entry 2", "main: late register " + kNotPermitted, "main: entry 3"}));
  // The attempt to load secondary plugins on behalf of another must be refused before any module
  // is loaded, so bus may not print a line.
  EXPECT_TRUE(LinesStartingWith(r.out, "bus: ").empty()) << r.out;
  // The number of each trace message pins a refusal to the check that made it, since several of
  // them return the same status to the plugin.
  EXPECT_EQ(TraceLines(r.out, "plugin", 12).size(), 1u) << r.out;
  EXPECT_EQ(TraceLines(r.out, "plugin", 28).size(), 1u) << r.out;
  EXPECT_EQ(TraceLines(r.out, "plugin", 31).size(), 2u) << r.out;
  EXPECT_EQ(TraceLines(r.out, "plugin", 32).size(), 1u) << r.out;
  EXPECT_EQ(TraceLines(r.out, "secondary-plugin", 16).size(), 1u) << r.out;
  EXPECT_EQ(TraceLines(r.out, "secondary-plugin", 10).size(), 1u) << r.out;
  EXPECT_TRUE(TraceLines(r.out, "object", 16).empty()) << r.out;
}

TEST(PluginDriverEndToEnd, TheTableAndSelfLookup) {
  HostTree tree(HostTree::Plugins{kMain});
  HostRun r = RunHost(tree, {"--main", "rycon", "--fx-api", "--fx-self-find"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  Lines api = LinesStartingWith(r.out, "main: api ");
  ASSERT_EQ(api.size(), 1u) << r.out;
  EXPECT_NE(api[0].find("size=568 slots=70 "), std::string::npos) << api[0];
  // Slot 33 releases UTF-16 builders with an operation of its own.
  EXPECT_NE(api[0].find(" same32and33=0"), std::string::npos) << api[0];
  EXPECT_EQ(LinesStartingWith(r.out, "main: find my own run interface "),
            (Lines{"main: find my own run interface 0x0000000000000000 size=40"}));
}

// Runs the same plugin without and with a leak. Many other tests take the absence of object
// message 16 and statistics message 15 to mean that nothing was left behind, and the second run
// proves that a leak does produce them.
TEST(PluginDriverEndToEnd, TheTeardownReportsWhatAPluginLeftBehind) {
  HostTree tree(HostTree::Plugins{kMain});
  HostRun clean = TraceHost(tree, {"--main", "rycon"});
  EXPECT_EQ(clean.exit_status, 0) << clean.out;
  EXPECT_TRUE(TraceLines(clean.out, "object", 16).empty()) << clean.out;
  EXPECT_TRUE(TraceLines(clean.out, "statistics", 15).empty()) << clean.out;
  for (const char* type : {"Type Logger:", "Type Plugin:", "Type PluginInterface:"}) {
    size_t seen = 0;
    // Adds up the lines that name the type, so a type reported twice fails just as a missing one
    // does.
    for (const std::string& line : TraceLines(clean.out, "object", 15))
      seen += line.find(type) != std::string::npos;
    EXPECT_EQ(seen, 1u) << type << clean.out;
  }

  HostRun leak = TraceHost(tree, {"--main", "rycon", "--fx-leak"});
  EXPECT_EQ(leak.exit_status, 0) << leak.out;
  EXPECT_EQ(TraceLines(leak.out, "object", 16).size(), 1u) << leak.out;
  EXPECT_FALSE(TraceLines(leak.out, "statistics", 15).empty()) << leak.out;
}

TEST(PluginDriverEndToEnd, TheHostsLogLinesReachAnAttachedLogger) {
  HostTree tree(HostTree::Plugins{kMain, kBus, kComms});
  HostRun r = RunHost(tree, {"--main", "rycon", "--fx-logger", "--fx-secondary", "--plug", "rybus",
                             "--plug", "rycomms", "--fx-comms-load=0x8000000900000000"});
  EXPECT_EQ(r.exit_status, kExitOutOfRange) << r.out << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "main: log "),
            (Lines{"main: log 4 Loaded rybus plugin (" RY_VERSION ")",
                   "main: log 2 Failed to load rycomms plugin: " + kOutOfRange,
                   "main: log 4 Unloaded rybus plugin"}));

  // A module that is not validly signed: the failure line carries the loader's 577 and why.
  tree.Add("fixture_unsigned.dll", "rybus.dll");
  HostRun unsigned_run =
      RunHost(tree, {"--main", "rycon", "--fx-logger", "--fx-secondary", "--plug", "rybus"});
  EXPECT_EQ(unsigned_run.exit_status, kExitInvalidImageHash) << unsigned_run.out;
  EXPECT_EQ(LinesStartingWith(unsigned_run.out, "main: log "),
            (Lines{"main: log 2 Failed to load rybus plugin: 0x8300080000000241 (it has no "
                   "signature block)"}));
}

// The capacities are 16 bytes short of a multiple of 4096: 4096 - 16 = 4080 and 8192 - 16 = 8176.
// A request for 4096 does not fit in 4080, so it gets the larger ring, and a request for 0 still
// gets the smallest. A size close to 4 GiB is refused and yields no logger.
TEST(PluginDriverEndToEnd, AFreshLoggersRingAsAPluginSeesIt) {
  HostTree tree(HostTree::Plugins{kMain});
  HostRun r = RunHost(tree, {"--main", "rycon", "--fx-ring"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "main: ring "),
            (Lines{"main: ring 0 capacity=4080/4080 writer=1 reader=1",
                   "main: ring 4096 capacity=8176/8176 writer=1 reader=1",
                   "main: ring 0xFFFFFFF0 0x8000001000000000 none"}));

  // The writer's view of the control section is read-only: a store through it ends the process
  // (by the signal, or with the sanitizer's report where one catches it).
  HostRun write = RunHost(tree, {"--main", "rycon", "--fx-ring-write"});
  // The way the process ends depends on the build, so any status but 0 is accepted here.
  EXPECT_NE(write.exit_status, 0) << write.out << write.err;
  // The first line shows that the plugin got as far as the store, and the missing second line that
  // the store did not complete. Without the first, a crash somewhere earlier would pass as well.
  EXPECT_EQ(LinesStartingWith(write.out, "main: writing through the read-only view").size(), 1u);
  EXPECT_TRUE(LinesStartingWith(write.out, "main: the write went through").empty()) << write.out;
}

}  // namespace
}  // namespace ry::plugins_test
