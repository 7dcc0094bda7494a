// Test helpers: a child process with its standard streams on pipes, a private runtime folder, and
// the paths of the programs under test.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tracing_test {

// Generous: sanitizer builds under a loaded machine are slow.
inline constexpr std::chrono::milliseconds kWait{15000};

// The build's bin folder (RY_BIN_DIR, set by ctest) and its programs.
std::string BinDir();
std::string RytracePath();
std::string RyhostPath();
std::string FixturePath();

class ChildProcess {
 public:
  // Starts argv[0] (a path) with extra environment entries ("NAME=value").
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Send(const std::string& line);  // writes line and a newline to its stdin
  void CloseStdin();

  // Waits until the occurrence-th whole line of stdout (or stderr) that satisfies match has
  // arrived; returns it, or "" when the stream ends or the timeout passes first.
  std::string WaitForLine(const std::function<bool(const std::string&)>& match,
                          bool from_stderr = false, int occurrence = 1,
                          std::chrono::milliseconds timeout = kWait);
  std::string WaitForPrefix(const std::string& prefix, bool from_stderr = false,
                            int occurrence = 1);

  // Waits for the child to exit; its exit status (128+signal when a signal ended it), or -1 at
  // the timeout.
  int Wait(std::chrono::milliseconds timeout = kWait);
  void Kill(int signal_number = SIGKILL);

  // Everything read so far; after Wait, everything it wrote.
  std::string Stdout();
  std::string Stderr();
  std::vector<std::string> StdoutLines();

 private:
  void Reader(int fd, bool is_stderr);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::thread out_reader_;
  std::thread err_reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool out_done_ = false;
  bool err_done_ = false;
  int status_ = -1;
};

// A private XDG_RUNTIME_DIR for the test's sessions, set in this process's environment too;
// removed with its contents at the end. Parallel tests never share one.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir();
  ~PrivateRuntimeDir();
  const std::string& path() const { return path_; }
  std::string Environment() const { return "XDG_RUNTIME_DIR=" + path_; }

 private:
  std::string path_;
  std::string saved_;
  bool had_saved_ = false;
};

std::vector<std::string> SplitLines(const std::string& text);

// A program run to its end with its output kept, and the most memory it held.
struct Finished {
  int status = -1;  // exit status, 128+signal when a signal ended it, -1 at the timeout (killed)
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // peak resident set size
};
// Runs argv (argv[0] a path). With closed_stdout its standard output is a pipe whose reading end
// is already closed, so every write to it fails with EPIPE (or raises SIGPIPE).
Finished RunToEnd(std::vector<std::string> argv, bool closed_stdout = false,
                  std::chrono::milliseconds timeout = kWait);

}  // namespace tracing_test
