#include "tests/examples/examples_test_support.h"

#include <stdlib.h>

#include "tests/support/run_program.h"

namespace ry::examples_test {

HostTree::HostTree(const Plugins& plugins, const std::string& program) {
  char pattern[] = "/tmp/ryhost-examples-XXXXXX";
  root_ = mkdtemp(pattern);
  fs::copy_file(program, host());
  fs::create_directories(root_ / "system");
  fs::copy(kBin + "/system/trust", root_ / "system" / "trust", fs::copy_options::recursive);
  fs::copy_file(kBin + "/system/code-integrity.conf", root_ / "system" / "code-integrity.conf");
  fs::copy_file(kBin + "/system/bcryptprimitives.dll", root_ / "system" / "bcryptprimitives.dll");
  for (const auto& [file, name] : plugins) {
    fs::path from = file.find('/') == std::string::npos ? fs::path(kBin) / file : fs::path(file);
    fs::copy_file(from, root_ / name, fs::copy_options::overwrite_existing);
  }
}

HostTree::~HostTree() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

HostTree::Plugins ExamplePlugins() {
  return {{"rycon.dll", "rycon.dll"}, {"rybus.dll", "rybus.dll"}, {"rycomms.dll", "rycomms.dll"}};
}

TempDir::TempDir() {
  char pattern[] = "/tmp/ryhost-examples-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

HostRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ProgramResult r = test::RunProgram(program, argv, "", env);
  return {r.exit_code, r.out, r.err};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": empty lines inside are kept, a final newline adds none, and
  // empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

std::vector<std::string> LinesContaining(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(text))
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace ry::examples_test
