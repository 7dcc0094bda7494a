// Test support: running a program to its end and collecting what it wrote.
#pragma once

#include <string>
#include <vector>

namespace ry::test {

struct ProgramResult {
  int exit_code;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with exactly argv — an empty argv runs program with no argument at all —
// in cwd (when not empty), with the test's environment plus extra_env ("NAME=value"), and waits
// for it. Standard output and standard error are collected separately.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& cwd = "",
                         const std::vector<std::string>& extra_env = {});

// The same with program = argv[0].
inline ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                                const std::vector<std::string>& extra_env = {}) {
  return RunProgram(argv.empty() ? std::string() : argv[0], argv, cwd, extra_env);
}

}  // namespace ry::test
