/*
 * Starts a command in two steps, so that work can be done between fork and exec. StartHeldChild
 * forks a child that blocks on one pipe; ReleaseHeldChild sends it a byte and learns from a second
 * pipe whether exec worked, while CancelHeldChild closes the pipe instead. Call one of the two,
 * once, and after a release reap the child with WaitForChild.
 */
#include "tools/rytrace/child_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rytrace {
namespace {

volatile sig_atomic_t g_child = 0;

void ForwardSignal(int signal_number) {
  // The test matters because kill with 0 would signal rytrace's own process group.
  if (g_child > 0) kill(static_cast<pid_t>(g_child), signal_number);
}

}  // namespace

bool FindExecutable(const std::string& command, std::string* path) {
  if (command.find('/') != std::string::npos) {
    *path = command;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH entry means the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + command;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool StartHeldChild(const std::string& path, char* const* argv, HeldChild* child,
                    std::string* error) {
  // The child waits on `go`; `failed` carries an exec error back.
  int go[2], failed[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Close-on-exec makes a successful exec close the child's writing end, which the parent sees as
  // end of file.
  if (pipe2(failed, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(go[0]);
    close(go[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {go[0], go[1], failed[0], failed[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // If the child kept this end open, its own read would never see end of file after a cancel.
    close(go[1]);
    close(failed[0]);
    char byte;
    ssize_t got;
    do {
      got = read(go[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) execv(path.c_str(), argv);
    // No byte means the child was cancelled. Otherwise execv returned, so it failed and errno says
    // why.
    int error_number = got == 1 ? errno : ECANCELED;
    ssize_t ignored = write(failed[1], &error_number, sizeof error_number);
    (void)ignored;
    _exit(error_number == ENOENT ? 127 : 126);
  }
  close(go[0]);
  // The parent must drop its copy too, or the read in ReleaseHeldChild would not end after a
  // successful exec.
  close(failed[1]);
  child->pid = pid;
  child->go_fd = go[1];
  child->failed_fd = failed[0];
  return true;
}

int ReleaseHeldChild(HeldChild* child) {
  char byte = 1;
  ssize_t ignored = write(child->go_fd, &byte, 1);
  (void)ignored;
  close(child->go_fd);
  child->go_fd = -1;
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(child->failed_fd, &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(child->failed_fd);
  child->failed_fd = -1;
  return got == static_cast<ssize_t>(sizeof exec_error) ? exec_error : 0;
}

void CancelHeldChild(HeldChild* child) {
  // Closing comes before waitpid: end of file is what makes the child exit.
  close(child->go_fd);
  close(child->failed_fd);
  child->go_fd = child->failed_fd = -1;
  waitpid(child->pid, nullptr, 0);
  g_child = 0;
}

int WaitForChild(HeldChild* child) {
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  return status;
}

void ForwardSignalsTo(pid_t pid) {
  // Set before the handlers are installed, so that they find a pid to forward to.
  g_child = pid;
  signal(SIGTERM, ForwardSignal);
  signal(SIGHUP, ForwardSignal);
}

}  // namespace rytrace
