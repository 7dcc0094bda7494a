// Asking running sessions what they do: the Query packet and its Status answer, and the list of
// the sessions in the runtime folder.

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/trace_session_wire.h"
#include "tools/rytrace/trace_session.h"

namespace platform {

using namespace trace_session;

namespace {

// Each query opens a fresh connection to one session's socket, sends a header-only packet and
// waits up to this many milliseconds for a single fixed-size answer. A lookup by name and the
// folder listing both go through Query, which separates a session nobody serves from one that
// fails to answer. The lookup reports either as an error, while the listing drops the first and
// keeps the second.
constexpr int kStatusTimeoutMs = 5000;

// Asks the session at folder/name; *refused is set when nobody listens there (a dead session).
bool Query(const std::string& folder, const std::string& name, TraceSessionStatus* status,
           bool* refused, std::string* error) {
  *refused = false;
  int fd = ConnectSeqPacket(SessionFile(folder, name, kSessionSuffix));
  if (fd < 0) {
    *refused = errno == ENOENT || errno == ECONNREFUSED;
    *error = *refused ? "no session named '" + name + "' is running"
                      : "cannot reach session '" + name + "': " + std::strerror(errno);
    return false;
  }
  PacketHeader query = MakeHeader(kPacketQuery);
  StatusPacket answer{};
  bool truncated = false;
  ssize_t received = -1;
  // The checks short-circuit in order, so nothing is sent to a peer running as another user. Any
  // failed step leaves received at -1, which the size check below turns into "did not answer".
  if (PeerIsSameUser(fd) && SendPacket(fd, &query, sizeof query) &&
      WaitReadable(fd, kStatusTimeoutMs))
    received = ReceivePacket(fd, &answer, sizeof answer, nullptr, &truncated);
  close(fd);
  if (received != static_cast<ssize_t>(sizeof answer) || truncated ||
      !IsPacket(&answer, sizeof answer, kPacketStatus)) {
    *error = "session '" + name + "' did not answer";
    return false;
  }
  // The caller's status is written only once the answer has passed every check, so a failed query
  // leaves it untouched.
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

bool QueryTraceSession(const std::string& name, TraceSessionStatus* status, std::string* error) {
  if (!IsValidTraceSessionName(name)) {
    *error = "invalid session name '" + name + "'";
    return false;
  }
  std::string folder;
  if (!GetTraceRuntimeFolder(false, &folder, error)) {
    struct stat st;
    // Only a missing folder is reported as "not running"; on any other failure *error stays as
    // GetTraceRuntimeFolder left it.
    if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
      *error = "no session named '" + name + "' is running";
    return false;
  }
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
  // sizeof counts the terminating NUL, so a 5-character suffix gives 6 - 1 = 5.
  size_t suffix = sizeof kSessionSuffix - 1;
  while (const dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    // Using <= also skips a file named just like the suffix, which would give an empty name, and
    // keeps the subtraction from wrapping below zero.
    if (file.size() <= suffix || file.compare(file.size() - suffix, suffix, kSessionSuffix) != 0)
      continue;
    std::string name = file.substr(0, file.size() - suffix);
    if (IsValidTraceSessionName(name)) names.push_back(name);
  }
  closedir(dir);
  // readdir returns entries in no set order; sorting makes the listing repeatable.
  std::sort(names.begin(), names.end());
  // Sessions are asked one after another, so three silent ones can hold the caller for about 15
  // seconds.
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
