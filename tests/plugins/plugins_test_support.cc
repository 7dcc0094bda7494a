/*
 * Builds a throwaway folder around a copied program, runs that program there and picks lines out
 * of what it printed. The HostTree constructor completes the layout before a run, Add can put in
 * or replace a plugin between runs, and the destructor deletes the folder, so a tree must outlive
 * its runs. The line filters share SplitLines, so they keep the text's order and its repeated
 * lines.
 */
#include "tests/plugins/plugins_test_support.h"

#include <stdlib.h>

#include <algorithm>

#include "tests/support/run_program.h"

namespace ry::plugins_test {

HostTree::HostTree(const Program& program, const Plugins& plugins) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array, not a pointer
  // to a literal.
  char pattern[] = "/tmp/ryhost-plugins-XXXXXX";
  root_ = mkdtemp(pattern);
  program_name_ = fs::path(program.path).filename().string();
  fs::copy_file(program.path, root_ / program_name_);
  // copy_file creates no parent folders, so this one must exist before the copies below.
  fs::create_directories(root_ / "system");
  fs::copy(kBin + "/system/trust", root_ / "system" / "trust", fs::copy_options::recursive);
  fs::copy_file(kBin + "/system/code-integrity.conf", root_ / "system" / "code-integrity.conf");
  fs::copy_file(kBin + "/system/bcryptprimitives.dll", root_ / "system" / "bcryptprimitives.dll");
  for (const auto& [fixture, name] : plugins) Add(fixture, name);
}

HostTree::~HostTree() {
  // The error_code overload reports file system errors here instead of throwing, which in a
  // destructor would end the process.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void HostTree::Add(const std::string& fixture, const std::string& name) const {
  // Without overwrite_existing, a second Add under the same name would throw.
  fs::copy_file(kFixtures + "/" + fixture, root_ / name, fs::copy_options::overwrite_existing);
}

HostRun RunHost(const HostTree& tree, const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& env) {
  std::vector<std::string> argv = {tree.program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProgramResult r = test::RunProgram(argv[0], argv, cwd, env);
  return {r.exit_code, r.out, r.err};
}

HostRun TraceHost(const HostTree& tree, const std::vector<std::string>& args,
                  const std::string& cwd) {
  std::vector<std::string> argv = {kBin + "/rytrace",      "run", "--level", "5", "--",
                                   tree.program().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProgramResult r = test::RunProgram(argv[0], argv, cwd);
  return {r.exit_code, r.out, r.err};
}

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // An unended last line still counts: "a\nb" gives "a" and "b". "a\n" gives only "a", since
    // start then equals the size.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  // With position 0, rfind can match only at the line's start.
  for (const std::string& line : SplitLines(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

std::vector<std::string> LinesAmong(const std::string& text,
                                    const std::vector<std::string>& wanted) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(text))
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) found.push_back(line);
  return found;
}

std::vector<std::string> TraceLines(const std::string& text, const std::string& component,
                                    int number) {
  std::vector<std::string> found;
  // The space and colon bound the number: " plugin 18: " matches neither message 118 nor 180.
  const std::string key = " " + component + " " + std::to_string(number) + ": ";
  for (const std::string& line : SplitLines(text))
    if (line.find(key) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace ry::plugins_test
