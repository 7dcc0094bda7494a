// Helpers of the example tests: trees laid out as ryhost runs (the host, its system folder and
// plugins under the names it loads), runs of ryhost in them, and the lines of what they print.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ry::examples_test {

namespace fs = std::filesystem;

inline const std::string kBin = RY_BIN;
inline const std::string kBuild = RY_BUILD_DIR;
inline const std::string kFixtures = RY_EXAMPLE_FIXTURE_DIR;

// A temporary folder with a copy of ryhost (or of another program that runs the host's main
// sequence, under the name "ryhost"), its system folder and plugins given as {file, name in the
// tree}; a file without a folder is taken from the build's bin/, where the examples are. Removed
// with the object.
class HostTree {
 public:
  using Plugins = std::vector<std::pair<std::string, std::string>>;
  explicit HostTree(const Plugins& plugins, const std::string& program = kBin + "/ryhost");
  ~HostTree();
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path host() const { return root_ / "ryhost"; }

 private:
  fs::path root_;
};

// The three example plugins under their own names.
HostTree::Plugins ExamplePlugins();

// A temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct HostRun {
  int exit_status;  // -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs program with args and extra environment entries ("NAME=value").
HostRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {});

std::vector<std::string> SplitLines(const std::string& text);
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);
std::vector<std::string> LinesContaining(const std::string& text, const std::string& part);

}  // namespace ry::examples_test
