// Internal to the POSIX backend: the supervisor that decides every new executable mapping once
// the signature policy is in force.
//
// Start() starts one supervisor thread and then installs, on the calling thread, a seccomp filter
// (with no-new-privileges) that every thread the caller creates later inherits. The filter sends
// each mmap that asks for PROT_EXEC and each mprotect or pkey_mprotect that asks for it to the
// supervisor through seccomp user notification; every other call passes untouched. The
// supervisor started before the filter, so its own calls pass untouched, and it serves nothing
// but these requests:
//   mmap of a file  It takes its own reference to the file behind the caller's descriptor (by
//                   pidfd_getfd from the calling thread, through a pidfd it keeps per thread;
//                   after opening a pidfd afresh it checks that the request is still alive, so
//                   the thread id cannot have passed to another thread), decides on that reference,
//                   and when the answer is yes maps that reference itself, with the caller's
//                   address, length, protection, flags and offset, into the address space it
//                   shares with the caller; the address is the call's result. The kernel never
//                   maps the caller's descriptor, so a descriptor swapped after the request
//                   cannot change what gets mapped.
//   allowed         a sealed copy the module loader verified and registered (by device and
//                   inode, which the registration keeps alive), or one of the system's own shared
//                   libraries: a regular file owned by root, writable by no one else, in a folder
//                   the dynamic loader searches by default (SystemLibraryFolders()).
//   refused         everything else: other files, memfds nobody registered, anonymous memory,
//                   writable and executable at once, and every mprotect or pkey_mprotect that asks
//                   for execute (the supervisor cannot check what a range holds and change it in
//                   one step while other threads can remap it). The call fails with EPERM and the
//                   refused-mapping reporter is called with the file's name.
//   other process   a request from a process that is not this one (a child that inherited the
//                   filter through fork or execve) continues unchanged: the policy is this
//                   process's.
// The filter also refuses (ENOSYS) every system call made through another architecture's or the
// x32 entry, whose mmap and mprotect it could not tell apart.
//
// Not covered: threads that existed before the filter (the supervisor, a trace agent, a
// sanitizer's own threads) are not filtered; they run only the host's and the runtime's code.
// Writing code through /proc/self/mem bypasses page protections (a kernel setting closes that).
//
// Thread contract: Start() once, from the thread whose descendants are to be filtered, before
// they exist. Register and Unregister from any thread, never while the caller holds a lock the
// supervisor takes (it takes only its own).
#pragma once

#include <cstdint>

namespace platform::posix::exec_supervisor {

// Starts the supervisor and installs the filter: ERROR_SUCCESS, or the Win32 error of what the
// kernel refused (no seccomp user notification, no pidfd_getfd, the filter refused), after which
// nothing is filtered and no supervisor runs.
uint32_t Start();

// True once Start() succeeded.
bool Active();

// Allows executable mappings of the sealed copy behind fd until Unregister(fd). The supervisor
// keeps a duplicate of fd, so the inode (and its number) stays taken meanwhile. Does nothing
// while the supervisor is not active. False when the duplicate could not be made (out of
// descriptors): the copy's segments will be refused.
bool Register(int fd);

// Drops the registration made through fd (by its device and inode). Does nothing for a
// descriptor that was never registered.
void Unregister(int fd);

// The folders whose root-owned libraries may be mapped executable, null-terminated.
const char* const* SystemLibraryFolders();

}  // namespace platform::posix::exec_supervisor
