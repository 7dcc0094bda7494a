// Starting the command that `rytrace run` traces: found as execv needs it, started held, so that
// it runs only once the session that admits it is ready, and waited for.
//
// A HeldChild belongs to the thread that started it; ForwardSignalsTo installs process-wide
// handlers that pass SIGTERM and SIGHUP on to the child while it runs.
#pragma once

#include <sys/types.h>

#include <string>

namespace rytrace {

// COMMAND's path as execv needs it: itself when it names a path, else found in PATH. False when
// no executable file of that name is found.
bool FindExecutable(const std::string& command, std::string* path);

// A forked child that waits, before it runs its command, until it is released or cancelled.
struct HeldChild {
  pid_t pid = -1;
  int go_fd = -1;      // written once to let the child run its command; closed to cancel it
  int failed_fd = -1;  // carries the child's exec error, if any
};

// Forks a child that runs path with argv (null-terminated) once released. False with *error set
// when the pipes or the fork fail.
bool StartHeldChild(const std::string& path, char* const* argv, HeldChild* child,
                    std::string* error);

// Lets the child run its command; returns the errno of its failed exec, or 0 once it runs.
int ReleaseHeldChild(HeldChild* child);

// Ends the child without running its command, and reaps it.
void CancelHeldChild(HeldChild* child);

// Waits for the child to end; returns its wait status. Stops the forwarding of signals to it.
int WaitForChild(HeldChild* child);

// From now until WaitForChild, SIGTERM and SIGHUP sent to rytrace are passed on to pid.
void ForwardSignalsTo(pid_t pid);

}  // namespace rytrace
