// Internal to the POSIX backend: the files of a trace session in the runtime folder (the name's
// lock, the sweep of what dead sessions left, and the listening socket). For the session's start
// only, on the starting thread.
// Each failure leaves nothing behind (no descriptor, no file) and says why in *error.
#pragma once

#include <errno.h>

#include <cstring>
#include <string>

namespace platform::trace_session {

// The text of errno, for the one-line reasons of failures.
inline std::string ErrnoText() {
  return std::strerror(errno);
}

// Takes the name's lock; false when a running session holds it (*error empty) or the lock file
// cannot be used (*error says why).
bool LockName(const std::string& path, int* lock_fd, std::string* error);

// Removes what sessions that died left behind in folder: names whose lock nobody holds.
void SweepDeadSessions(const std::string& folder, const std::string& own_name);

// Takes the lock of a name for a new session, trying again for a while while another session
// holds it without answering on its socket. False when the name is in use or cannot be locked.
bool LockNameForSession(const std::string& lock_path, const std::string& socket_path, int* lock_fd,
                        std::string* error);

// A listening, non-blocking socket at path, bound under a temporary name in folder first; -1 with
// *error set.
int Listen(const std::string& folder, const std::string& path, std::string* error);

}  // namespace platform::trace_session
