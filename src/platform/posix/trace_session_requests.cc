// The requests a tool sends a running session: stop, or change the level and flags.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/trace_session_wire.h"
#include "tools/rytrace/trace_session.h"
#include "tools/rytrace/trace_session_folder.h"

namespace platform {

using namespace trace_session;

namespace {

constexpr int kReplyTimeoutMs = 5000;

bool Request(const std::string& name, const void* packet, size_t size, std::string* error) {
  if (!IsValidTraceSessionName(name)) {
    *error = "invalid session name '" + name + "'";
    return false;
  }
  std::string folder;
  if (!GetTraceRuntimeFolder(false, &folder, error)) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
      *error = "no session named '" + name + "' is running";
    return false;
  }
  int fd = ConnectSeqPacket(SessionFile(folder, name, kSessionSuffix));
  if (fd < 0) {
    if (errno == ENOENT || errno == ECONNREFUSED)
      *error = "no session named '" + name + "' is running";
    else
      *error = "cannot reach session '" + name + "': " + ErrnoText();
    return false;
  }
  ReplyPacket reply{};
  bool ok = PeerIsSameUser(fd) && SendPacket(fd, packet, size);
  bool truncated = false;
  ssize_t received = -1;
  if (ok && WaitReadable(fd, kReplyTimeoutMs))
    received = ReceivePacket(fd, &reply, sizeof reply, nullptr, &truncated);
  close(fd);
  if (received != static_cast<ssize_t>(sizeof reply) || truncated ||
      !IsPacket(&reply, sizeof reply, kPacketReply)) {
    *error = "session '" + name + "' did not answer";
    return false;
  }
  if (reply.error != 0) {
    *error =
        "session '" + name + "' refused the request (error " + std::to_string(reply.error) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool RequestTraceSessionStop(const std::string& name, std::string* error) {
  PacketHeader packet = MakeHeader(kPacketStop);
  return Request(name, &packet, sizeof packet, error);
}

bool RequestTraceSessionUpdate(const std::string& name, uint8_t level, uint32_t flags,
                               std::string* error) {
  UpdatePacket packet{MakeHeader(kPacketUpdate), flags, level, {}};
  return Request(name, &packet, sizeof packet, error);
}

}  // namespace platform
