// The files of a trace session in the runtime folder: the name's lock, the sweep of dead
// sessions, the listening socket.

#include "platform/posix/trace_session_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/trace_session_wire.h"
#include "platform/trace_session.h"

namespace platform::trace_session {

// Takes the name's lock; false when a running session holds it.
bool LockName(const std::string& path, int* lock_fd, std::string* error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = "cannot open " + path + ": " + ErrnoText();
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int saved = errno;
      close(fd);
      if (saved == EWOULDBLOCK) return false;
      errno = saved;
      *error = "cannot lock " + path + ": " + ErrnoText();
      return false;
    }
    // The file may have been removed by a session that ended after we opened it.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      *lock_fd = fd;
      return true;
    }
    close(fd);
  }
  *error = "cannot lock " + path + ": it keeps changing";
  return false;
}

// Removes what sessions that died left behind: names whose lock nobody holds.
void SweepDeadSessions(const std::string& folder, const std::string& own_name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  size_t suffix = sizeof kLockSuffix - 1;
  while (const dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kLockSuffix) != 0)
      continue;
    std::string name = file.substr(0, file.size() - suffix);
    if (name != own_name && IsValidTraceSessionName(name)) names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    // Only a socket that nobody listens on marks a dead session; a name with a lock and no socket
    // yet may be a session that is starting.
    std::string socket_path = SessionFile(folder, name, kSessionSuffix);
    int probe = ConnectSeqPacket(socket_path);
    if (probe >= 0) close(probe);
    if (probe >= 0 || errno != ECONNREFUSED) continue;
    std::string lock_path = SessionFile(folder, name, kLockSuffix);
    int fd = -1;
    std::string ignored;
    if (!LockName(lock_path, &fd, &ignored)) continue;
    unlink(socket_path.c_str());
    unlink(lock_path.c_str());
    close(fd);
  }
}

// Takes the lock of a name for a new session. A lock held by a session that answers on its socket
// is in use; one held without an answer belongs to a session starting or ending, or to another
// session sweeping the dead ones, and is tried again for a while.
bool LockNameForSession(const std::string& lock_path, const std::string& socket_path, int* lock_fd,
                        std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    error->clear();
    if (LockName(lock_path, lock_fd, error)) return true;
    if (!error->empty()) return false;
    int probe = ConnectSeqPacket(socket_path);
    if (probe >= 0) {
      close(probe);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int Listen(const std::string& folder, const std::string& path, std::string* error) {
  static std::atomic<uint32_t> counter{0};
  // Bound and listening under a temporary name first: a provider that sees the name can connect.
  std::string temporary =
      folder + "/.listen-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  if (!FitsSocketAddress(temporary) || !FitsSocketAddress(path)) {
    *error = "the session's socket path is too long: " + path;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = "cannot create a socket: " + ErrnoText();
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
  unlink(temporary.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 128) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot listen on " + path + ": " + ErrnoText();
    unlink(temporary.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform::trace_session
