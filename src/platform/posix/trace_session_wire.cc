// Helpers shared by sessions and providers: the runtime folder, session names and sockets.

#include "platform/posix/trace_session_wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/trace_session_records.h"
#include "platform/trace_session.h"

namespace platform {
namespace trace_session {

bool IsPacket(const void* packet, size_t size, PacketType type) {
  // This is only a minimum: a shorter buffer has no whole header to read, while a longer packet
  // passes, so the caller still checks the size its type needs.
  if (size < sizeof(PacketHeader)) return false;
  PacketHeader header;
  // Copied out because the packet may be a plain byte buffer with no alignment for PacketHeader.
  std::memcpy(&header, packet, sizeof header);
  return header.magic == kPacketMagic && header.version == kProtocolVersion && header.type == type;
}

std::string SessionFile(const std::string& folder, const std::string& name, const char* suffix) {
  return folder + "/" + name + suffix;
}

bool FitsSocketAddress(const std::string& path) {
  // Strictly less, to leave a byte for the terminating 0: with Linux's 108-byte sun_path the
  // longest path is 107 bytes.
  return path.size() < sizeof(sockaddr_un::sun_path);
}

namespace {

// A base folder we may create our folder in: absolute, a directory of ours that nobody else may
// write to.
bool UsableBase(const char* dir) {
  if (dir == nullptr || dir[0] != '/') return false;
  struct stat st;
  if (stat(dir, &st) != 0) return false;
  // 022 is the write bits of group and others, so mode 0755 passes and 0775 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace

// Chooses the path, makes the folder if asked, then checks what is really there. *folder is set
// even when a check fails, as the messages use it.
bool ResolveRuntimeFolder(const char* xdg_runtime_dir, bool create, std::string* folder,
                          std::string* error) {
  if (UsableBase(xdg_runtime_dir)) {
    // Trailing slashes go, so "/run/user/1000/" gives "/run/user/1000/rytrace"; a base of "/"
    // becomes empty to avoid "//rytrace".
    std::string base = xdg_runtime_dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    *folder = (base == "/" ? "" : base) + "/rytrace";
  } else {
    *folder = "/tmp/rytrace-" + std::to_string(geteuid());
  }
  // EEXIST is no failure here: an existing entry must pass the same checks below as a new one.
  if (create && mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create the runtime folder " + *folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Unlike stat, lstat describes a symbolic link itself, which then fails the directory check.
  if (lstat(folder->c_str(), &st) != 0) {
    *error = "runtime folder " + *folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "runtime folder " + *folder + " is not a directory";
    return false;
  }
  // Any user can create names in /tmp, so the fallback path may already exist under another owner.
  if (st.st_uid != geteuid()) {
    *error = "runtime folder " + *folder + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *error =
        "runtime folder " + *folder + " is open to other users (mode " + Octal(st.st_mode) + ")";
    return false;
  }
  return true;
}

int ConnectSeqPacket(const std::string& path) {
  if (!FitsSocketAddress(path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length check above guarantees room for the path and its terminating 0.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A Unix connect completes at once or fails (EAGAIN when the listener's queue is full).
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and the caller needs the reason connect failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool PeerCredentials(int fd, pid_t* pid, uid_t* uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials)
    return false;
  *pid = credentials.pid;
  *uid = credentials.uid;
  return true;
}

bool PeerIsSameUser(int fd) {
  pid_t pid;
  uid_t uid;
  // uid is read only after PeerCredentials succeeds; on failure it was never set.
  return PeerCredentials(fd, &pid, &uid) && uid == geteuid();
}

bool SendPacket(int fd, const void* data, size_t size, const int* fds, int count) {
  iovec part{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for four descriptors, aligned because the start is accessed as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  if (count > 0) {
    if (count > 4) {
      errno = EINVAL;
      return false;
    }
    std::memset(control, 0, sizeof control);
    message.msg_control = control;
    // The buffer length includes trailing padding, cmsg_len below does not: for one descriptor on
    // 64-bit Linux, 24 and 20.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
  }
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  if (static_cast<size_t>(sent) != size) {
    errno = EMSGSIZE;
    return false;
  }
  return true;
}

ssize_t ReceivePacket(int fd, void* buffer, size_t capacity, std::vector<int>* fds,
                      bool* truncated) {
  *truncated = false;
  iovec part{buffer, capacity};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return -1;
  // The call still returns a size in this case, so callers must look at *truncated as well.
  if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) *truncated = true;
  // Runs for truncated packets too, so the descriptors that did arrive are handed over or closed,
  // not leaked.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The payload length gives the count: on 64-bit Linux, cmsg_len 24 less a 16-byte header is 8
    // bytes, two descriptors.
    size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int received_fd;
      std::memcpy(&received_fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      if (fds != nullptr)
        fds->push_back(received_fd);
      else
        close(received_fd);
    }
  }
  return received;
}

bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // poll reports hang-ups and errors without being asked, so true does not promise data; the next
  // receive tells.
  return ready > 0;
}

}  // namespace trace_session

bool IsValidTraceSessionName(std::string_view name) {
  // The name becomes part of a file name; refusing a leading dot also rules out "." and "..".
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    // With no '/' allowed, a name cannot lead out of the runtime folder.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool GetTraceRuntimeFolder(bool create, std::string* folder, std::string* error) {
  // secure_getenv gives null in a set-user-ID program, which selects the /tmp folder.
  return trace_session::ResolveRuntimeFolder(secure_getenv("XDG_RUNTIME_DIR"), create, folder,
                                             error);
}

}  // namespace platform
