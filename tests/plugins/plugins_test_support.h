// Helpers of the plugin tests: trees laid out as an installed ryhost (the executable, its system
// folder and fixture plugins under the names the host loads), runs of a program in such a tree,
// and the lines the fixtures and rytrace print.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ry::plugins_test {

namespace fs = std::filesystem;

inline const std::string kBin = RY_BIN;
inline const std::string kFixtures = RY_PLUGIN_FIXTURE_DIR;

// A temporary folder holding a copy of ryhost (or another program) beside a system folder and
// the fixture plugins given as {fixture file, name in the tree}. Removed with the object.
class HostTree {
 public:
  using Plugins = std::vector<std::pair<std::string, std::string>>;
  struct Program {
    std::string path;
  };
  explicit HostTree(const Plugins& plugins) : HostTree(Program{RY_BIN "/ryhost"}, plugins) {}
  HostTree(const Program& program, const Plugins& plugins);
  ~HostTree();
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  const fs::path& root() const { return root_; }
  // The copied program.
  fs::path program() const { return root_ / program_name_; }
  // Copies one more fixture into the tree.
  void Add(const std::string& fixture, const std::string& name) const;

 private:
  fs::path root_;
  std::string program_name_;
};

struct HostRun {
  int exit_status;  // -1 when a signal ended it
  std::string out;  // standard output
  std::string err;
};

// Runs the tree's program with args, in cwd when not empty, with extra environment entries.
HostRun RunHost(const HostTree& tree, const std::vector<std::string>& args,
                const std::string& cwd = "", const std::vector<std::string>& env = {});

// The same through "rytrace run --level 5": the trace lines are in out, with the plugins' lines.
HostRun TraceHost(const HostTree& tree, const std::vector<std::string>& args,
                  const std::string& cwd = "");

// The lines of text that begin with prefix, in order.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

// The lines of text that are exactly one of wanted, in order: what a test compares with the
// order it expects.
std::vector<std::string> LinesAmong(const std::string& text,
                                    const std::vector<std::string>& wanted);

// rytrace's lines of a component and message number ("... plugin 18: text").
std::vector<std::string> TraceLines(const std::string& text, const std::string& component,
                                    int number);

}  // namespace ry::plugins_test
