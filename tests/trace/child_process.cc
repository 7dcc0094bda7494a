/*
 * Runs programs for the tests and collects what they print, in two ways. ChildProcess puts pipes
 * on the three standard streams, and two reader threads append to out_ and err_ under mutex_ and
 * signal changed_, so a test can wait for a line while the child still runs. RunToEnd instead
 * blocks until the program ends, with its output in memory files. Both poll for the exit so that a
 * timeout can apply, and both report a signal as 128 plus its number. PrivateRuntimeDir changes
 * this process's environment, which children copy at their start, so it has to exist before them.
 */
#include "tests/trace/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

extern char** environ;

namespace tracing_test {

std::string BinDir() {
  const char* dir = std::getenv("RY_BIN_DIR");
  // An empty RY_BIN_DIR counts as unset.
  if (dir != nullptr && dir[0] != 0) return dir;
  return RY_DEFAULT_BIN_DIR;
}

std::string RytracePath() {
  return BinDir() + "/rytrace";
}
std::string RyhostPath() {
  return BinDir() + "/ryhost";
}
std::string FixturePath() {
  return RY_TRACE_FIXTURE;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // The comparison includes the '=', so an extra "TZ=UTC" replaces "TZ=..." but not "TZX=...".
    // Each extra entry must hold a '=': without it the compared length is npos + 1 = 0, and every
    // inherited variable would match and be dropped.
    for (const std::string& extra : environment)
      replaced =
          replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& extra : environment) env.push_back(extra);
  // These arrays point into argv and env and are built before the fork, because the child must not
  // allocate memory.
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps stray pipe ends out of this child and of others; a leaked writing end
  // would hold off the end of the stream. dup2 clears the flag on descriptors 0 to 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls: the test process has threads.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(args[0], args.data(), envp.data());
    // A failed execve shows up as exit status 127. _exit skips the exit handlers and stdio buffers
    // copied from the test process.
    _exit(127);
  }
  // The child's ends must be closed here: a reader sees the end of its stream only when no writing
  // end is left open.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  out_reader_ = std::thread([this, fd = out[0]] { Reader(fd, false); });
  err_reader_ = std::thread([this, fd = err[0]] { Reader(fd, true); });
}

ChildProcess::~ChildProcess() {
  // The check on pid_ matters, since kill with -1 would signal every process it may reach.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  CloseStdin();
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::Reader(int fd, bool is_stderr) {
  char buffer[4096];
  for (;;) {
    // The read happens without the lock, so a silent child does not block callers of Stdout or
    // WaitForLine.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (n <= 0) {
      (is_stderr ? err_done_ : out_done_) = true;
      changed_.notify_all();
      break;
    }
    (is_stderr ? err_ : out_).append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

void ChildProcess::Send(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = write(stdin_fd_, text.data(), text.size());
  (void)ignored;
}

void ChildProcess::CloseStdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // The -1 makes a second call harmless, such as the one from the destructor after a test has
  // closed stdin itself.
  stdin_fd_ = -1;
}

std::string ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                                      bool from_stderr, int occurrence,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::string found;
  // Each wake-up scans the stream from its start, so occurrence counts from the child's first line
  // and not from the last call. match runs with mutex_ held and must not call back into this
  // object.
  auto done = [&] {
    const std::string& text = from_stderr ? err_ : out_;
    size_t start = 0;
    int seen = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (match(line) && ++seen == occurrence) {
        found = line;
        return true;
      }
    }
    return from_stderr ? err_done_ : out_done_;
  };
  changed_.wait_for(lock, timeout, done);
  return found;
}

std::string ChildProcess::WaitForPrefix(const std::string& prefix, bool from_stderr,
                                        int occurrence) {
  return WaitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; },
                     from_stderr, occurrence);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // The status is kept because a process can be reaped only once.
  if (status_ >= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // The child still runs here, so the caller may wait again or kill it.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The output is complete once both pipes are closed.
  std::unique_lock lock(mutex_);
  // This wait has a timeout of its own, so a call can last about twice the timeout. If another
  // process still holds a pipe open, the status is returned with the output read so far.
  changed_.wait_for(lock, timeout, [&] { return out_done_ && err_done_; });
  return status_;
}

void ChildProcess::Kill(int signal_number) {
  // Once the child is reaped, its pid may belong to another process.
  if (status_ < 0) kill(pid_, signal_number);
}

std::string ChildProcess::Stdout() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::Stderr() {
  std::lock_guard lock(mutex_);
  return err_;
}

std::vector<std::string> ChildProcess::StdoutLines() {
  return SplitLines(Stdout());
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; a final newline adds no empty line, and empty text gives no
  // lines.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // The child shared this descriptor's file offset, and its writes left the offset at the end.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace

Finished RunToEnd(std::vector<std::string> argv, bool closed_stdout,
                  std::chrono::milliseconds timeout) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Memory files, not pipes: nothing needs to read them while the child runs.
  int out = memfd_create("stdout", MFD_CLOEXEC);
  int err = memfd_create("stderr", MFD_CLOEXEC);
  int closed[2] = {-1, -1};
  if (out < 0 || err < 0 || (closed_stdout && pipe2(closed, O_CLOEXEC) != 0)) std::abort();
  if (closed_stdout) close(closed[0]);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(null, 0);
    dup2(closed_stdout ? closed[1] : out, 1);
    dup2(err, 2);
    // An ignored SIGPIPE would survive execv and change how the program meets a closed pipe.
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    _exit(127);
  }
  close(null);
  if (closed_stdout) close(closed[1]);
  Finished finished;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    rusage usage{};
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      finished.max_rss_kib = usage.ru_maxrss;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child; finished.status keeps its -1.
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  finished.out = ReadAll(out);
  finished.err = ReadAll(err);
  return finished;
}

PrivateRuntimeDir::PrivateRuntimeDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rytrace-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  had_saved_ = saved != nullptr;
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (had_saved_) saved_ = saved;
  setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

PrivateRuntimeDir::~PrivateRuntimeDir() {
  if (had_saved_)
    setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tracing_test
