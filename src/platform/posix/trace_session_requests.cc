// What tools ask a running session: to stop, to change the level and flags, or what it is doing
// (the Query packet and its Status answer); and the list of the sessions in the runtime folder.
// Every request goes through AskSession: one packet out, one answer of a known type back.

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/posix/trace_session_wire.h"
#include "platform/trace_session.h"

namespace platform {

using namespace trace_session;

namespace {

constexpr int kAnswerTimeoutMs = 5000;

// The runtime folder where the session name would be; false, with the reason, when the name is
// not valid or no session of this user can be running.
bool FolderOfSession(const std::string& name, std::string* folder, std::string* error) {
  if (!IsValidTraceSessionName(name)) {
    *error = "invalid session name '" + name + "'";
    return false;
  }
  if (GetTraceRuntimeFolder(false, folder, error)) return true;
  struct stat st;
  if (lstat(folder->c_str(), &st) != 0 && errno == ENOENT)
    *error = "no session named '" + name + "' is running";
  return false;
}

// Sends request to the session at folder/name and receives its answer, exactly answer_size bytes
// of type answer_type. *refused is set when nobody listens there (no session, or a dead one).
bool AskSession(const std::string& folder, const std::string& name, const void* request,
                size_t request_size, PacketType answer_type, void* answer, size_t answer_size,
                bool* refused, std::string* error) {
  *refused = false;
  int fd = ConnectSeqPacket(SessionFile(folder, name, kSessionSuffix));
  if (fd < 0) {
    *refused = errno == ENOENT || errno == ECONNREFUSED;
    *error = *refused ? "no session named '" + name + "' is running"
                      : "cannot reach session '" + name + "': " + std::strerror(errno);
    return false;
  }
  bool truncated = false;
  ssize_t received = -1;
  if (PeerIsSameUser(fd) && SendPacket(fd, request, request_size) &&
      WaitReadable(fd, kAnswerTimeoutMs))
    received = ReceivePacket(fd, answer, answer_size, nullptr, &truncated);
  close(fd);
  if (received != static_cast<ssize_t>(answer_size) || truncated ||
      !IsPacket(answer, answer_size, answer_type)) {
    *error = "session '" + name + "' did not answer";
    return false;
  }
  return true;
}

bool Request(const std::string& name, const void* packet, size_t size, std::string* error) {
  std::string folder;
  if (!FolderOfSession(name, &folder, error)) return false;
  ReplyPacket reply{};
  bool refused;
  if (!AskSession(folder, name, packet, size, kPacketReply, &reply, sizeof reply, &refused, error))
    return false;
  if (reply.error != 0) {
    *error =
        "session '" + name + "' refused the request (error " + std::to_string(reply.error) + ")";
    return false;
  }
  return true;
}

bool Query(const std::string& folder, const std::string& name, TraceSessionStatus* status,
           bool* refused, std::string* error) {
  PacketHeader query = MakeHeader(kPacketQuery);
  StatusPacket answer{};
  if (!AskSession(folder, name, &query, sizeof query, kPacketStatus, &answer, sizeof answer,
                  refused, error))
    return false;
  status->name = name;
  status->process_filter = answer.process_filter;
  status->level = answer.level;
  status->flags = answer.flags;
  status->enabled = answer.enabled;
  status->processes = answer.processes;
  status->records = answer.records;
  status->lost = answer.lost;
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

bool QueryTraceSession(const std::string& name, TraceSessionStatus* status, std::string* error) {
  std::string folder;
  if (!FolderOfSession(name, &folder, error)) return false;
  bool refused;
  return Query(folder, name, status, &refused, error);
}

bool ListTraceSessions(std::vector<TraceSessionStatus>* sessions, std::string* error) {
  sessions->clear();
  std::string folder;
  if (!GetTraceRuntimeFolder(false, &folder, error)) {
    struct stat st;
    return lstat(folder.c_str(), &st) != 0 && errno == ENOENT;  // no session ever ran
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = "cannot read the runtime folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  size_t suffix = sizeof kSessionSuffix - 1;
  while (const dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSessionSuffix) != 0)
      continue;
    std::string name = file.substr(0, file.size() - suffix);
    if (IsValidTraceSessionName(name)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    TraceSessionStatus status;
    bool refused;
    std::string ignored;
    // A session that died or ended meanwhile is not running; one that does not answer is listed
    // with its name only.
    if (Query(folder, name, &status, &refused, &ignored)) {
      sessions->push_back(status);
    } else if (!refused) {
      status.name = name;
      status.answered = false;
      sessions->push_back(status);
    }
  }
  return true;
}

}  // namespace platform
