// The supervisor of executable mappings (see exec_supervisor_posix.h for what it decides).
//
// Divisions: the filter program; the registry of verified copies; the decision on one file; the
// service of one request; the supervisor thread and Start().

#include "platform/posix/exec_supervisor_posix.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "platform/posix/errors_posix.h"

#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL  // a pidfd of one thread, not of its thread group
#endif

namespace platform {
namespace posix::exec_supervisor {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
constexpr uint32_t kX32Bit = 0x40000000u;  // x32 calls enter with this bit in their number
#define RY_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
constexpr uint32_t kX32Bit = 0;
#define RY_MULTIARCH "aarch64-linux-gnu"
#elif defined(__riscv)
constexpr uint32_t kAuditArch = AUDIT_ARCH_RISCV64;
constexpr uint32_t kX32Bit = 0;
#define RY_MULTIARCH "riscv64-linux-gnu"
#else
#error "set the audit architecture of this machine"
#endif

// The dynamic loader's default search folders on Debian-style systems (multiarch first), as
// they appear once /lib has been resolved to /usr/lib where /usr is merged.
const char* const kSystemFolders[] = {
    "/lib/" RY_MULTIARCH,
    "/usr/lib/" RY_MULTIARCH,
    "/lib",
    "/usr/lib",
    "/lib64",
    "/usr/lib64",
    nullptr,
};

// ---- The filter program -------------------------------------------------------------------

constexpr uint32_t kArgLow(int n) {
  // The low 32 bits of argument n (little-endian machines only).
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * n);
}

#define RY_STMT(code, k) BPF_STMT(static_cast<uint16_t>(code), static_cast<uint32_t>(k))
#define RY_JUMP(code, k, t, f) BPF_JUMP(static_cast<uint16_t>(code), static_cast<uint32_t>(k), t, f)

const sock_filter kProgram[] = {
    /* 0 */ RY_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    /* 1 */ RY_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
    /* 2 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    /* 3 */ RY_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    /* 4 */ RY_JUMP(BPF_JMP | BPF_JSET | BPF_K, kX32Bit, 0, 1),
    /* 5 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    /* 6 */ RY_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mmap, 4, 0),
    /* 7 */ RY_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mprotect, 3, 0),
    /* 8 */ RY_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pkey_mprotect, 2, 0),
    /* 9 */ RY_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_shmat, 5, 0),
    /* 10 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    // mmap, mprotect, pkey_mprotect: the protection is the third argument.
    /* 11 */ RY_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow(2)),
    /* 12 */ RY_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1),
    /* 13 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    /* 14 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    // shmat: an executable attachment of System V memory is never allowed.
    /* 15 */ RY_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow(2)),
    /* 16 */ RY_JUMP(BPF_JMP | BPF_JSET | BPF_K, SHM_EXEC, 0, 1),
    /* 17 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    /* 18 */ RY_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

#undef RY_STMT
#undef RY_JUMP

int Seccomp(unsigned operation, unsigned flags, void* arguments) {
  return static_cast<int>(syscall(SYS_seccomp, operation, flags, arguments));
}

// ---- The registry of verified copies ------------------------------------------------------

struct Verified {
  dev_t device;
  ino_t inode;
  int fd;  // the supervisor's duplicate, which keeps the inode from being reused
};

std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<Verified>& Registry() {
  static auto* registry = new std::vector<Verified>;
  return *registry;
}

std::atomic<bool> g_active{false};
std::atomic<RefusedMappingReporter> g_reporter{nullptr};
int g_listener = -1;  // written by Start() before the supervisor reads it

bool IsVerified(const struct stat& st) {
  std::lock_guard lock(RegistryMutex());
  for (const Verified& v : Registry())
    if (v.device == st.st_dev && v.inode == st.st_ino) return true;
  return false;
}

// ---- The decision on one file -------------------------------------------------------------

// The name the kernel gives the file behind the supervisor's own descriptor.
void NameOf(int fd, char* name, size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, size - 1);
  if (n < 0)
    std::snprintf(name, size, "an unnamed file");
  else
    name[n] = '\0';
}

bool InSystemFolder(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return false;
  auto length = static_cast<size_t>(slash - path);
  for (const char* const* folder = kSystemFolders; *folder != nullptr; ++folder)
    if (std::strlen(*folder) == length && std::memcmp(*folder, path, length) == 0) return true;
  return false;
}

// A system library: a regular file owned by root that no one else may write, named in one of
// the default folders. The name is the kernel's for the descriptor checked (a file renamed out
// of those folders after being opened is refused; one moved in needed root to get there).
bool IsSystemLibrary(const struct stat& st, const char* name) {
  return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         InSystemFolder(name);
}

void Report(const char* name) {
  if (RefusedMappingReporter reporter = g_reporter.load(std::memory_order_acquire)) reporter(name);
}

// The file mapped at address in this process, or a description where there is none.
void NameOfMapping(uint64_t address, char* name, size_t size) {
  std::snprintf(name, size, "anonymous memory");
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string maps;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    maps.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t line = 0;
  while (line < maps.size()) {
    size_t end = maps.find('\n', line);
    if (end == std::string::npos) end = maps.size();
    unsigned long long begin = 0, stop = 0;
    int path_at = 0;
    std::string text = maps.substr(line, end - line);
    // "begin-end perms offset dev inode   path"
    if (std::sscanf(text.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &begin, &stop, &path_at) >= 2 &&
        address >= begin && address < stop) {
      if (path_at > 0 && static_cast<size_t>(path_at) < text.size())
        std::snprintf(name, size, "%s", text.c_str() + path_at);
      return;
    }
    line = end + 1;
  }
}

// ---- The service of one request -----------------------------------------------------------

// Pidfds of the threads that asked lately, by thread id: the supervisor's own (no lock). A
// pidfd names one task for as long as it is open; once that task has ended, pidfd_getfd through
// it fails with ESRCH, even when a new thread got the same id, and the entry is opened afresh.
struct CachedPidfd {
  pid_t tid = 0;
  int pidfd = -1;
};
CachedPidfd g_pidfds[16];

// The cached pidfd of tid (fresh false), or one opened now; *opened tells which. -1 when none.
int PidfdOf(pid_t tid, bool fresh, bool* opened) {
  CachedPidfd& entry = g_pidfds[static_cast<uint32_t>(tid) % std::size(g_pidfds)];
  *opened = false;
  if (entry.tid == tid && entry.pidfd >= 0 && !fresh) return entry.pidfd;
  if (entry.pidfd >= 0) close(entry.pidfd);
  entry.pidfd = static_cast<int>(syscall(SYS_pidfd_open, tid, PIDFD_THREAD));
  entry.tid = entry.pidfd >= 0 ? tid : 0;
  *opened = entry.pidfd >= 0;
  return entry.pidfd;
}

// The caller's descriptor, duplicated into this thread's table from the calling thread's, or
// -1. Through a cached pidfd the task is the caller: it was alive when cached and is alive now
// (pidfd_getfd worked), so it held the id all along and no other task can have had it. Through a
// pidfd opened now, the id may have passed to another task since the request; the request must
// then still be alive afterwards (its task cannot have ended, so it is the task that holds the id).
int TakeCallersFile(const seccomp_notif& request, int fd_number) {
  auto tid = static_cast<pid_t>(request.pid);
  bool opened = false;
  int pidfd = PidfdOf(tid, false, &opened);
  if (pidfd < 0) return -1;
  int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd_number, 0));
  if (fd < 0 && errno == ESRCH && !opened) {  // a thread that ended had this id
    pidfd = PidfdOf(tid, true, &opened);
    if (pidfd < 0) return -1;
    fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd_number, 0));
  }
  if (fd < 0) return -1;
  uint64_t id = request.id;
  if (opened && ioctl(g_listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

// True when the caller shares this process's address space (a thread of it, or a task cloned
// with its memory); false for another process or when that cannot be told.
bool SharesOurMemory(const seccomp_notif& request, bool* known) {
  long same = syscall(SYS_kcmp, getpid(), request.pid, KCMP_VM, 0, 0);
  *known = same >= 0;
  return same == 0;
}

void Refuse(seccomp_notif_resp* response, const char* name) {
  Report(name);
  response->error = -EPERM;
}

void ServeMmap(const seccomp_notif& request, seccomp_notif_resp* response) {
  const __u64* a = request.data.args;
  void* address = reinterpret_cast<void*>(a[0]);
  auto length = static_cast<size_t>(a[1]);
  auto protection = static_cast<int>(a[2]);
  auto flags = static_cast<int>(a[3]);
  auto fd_number = static_cast<int>(a[4]);
  auto offset = static_cast<off_t>(a[5]);
  if ((flags & MAP_ANONYMOUS) != 0) return Refuse(response, "anonymous memory");

  int fd = TakeCallersFile(request, fd_number);
  if (fd < 0) {
    if (errno == ENOENT) {  // the caller is gone; nobody reads the answer
      response->error = -EPERM;
      return;
    }
    if (errno == EBADF) {  // no such descriptor: the kernel's own answer
      response->error = -EBADF;
      return;
    }
    char name[64];
    std::snprintf(name, sizeof name, "descriptor %d", fd_number);
    return Refuse(response, name);
  }
  // The name is read only where it decides or is reported: a verified copy needs none.
  char name[512];
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  bool allowed = (protection & PROT_WRITE) == 0 && known && IsVerified(st);
  if (!allowed) {
    NameOf(fd, name, sizeof name);
    allowed = (protection & PROT_WRITE) == 0 && known && IsSystemLibrary(st, name);
  }
  if (!allowed) {
    close(fd);
    return Refuse(response, name);
  }
  void* mapped = mmap(address, length, protection, flags, fd, offset);
  int error = errno;
  close(fd);
  if (mapped == MAP_FAILED) {
    response->error = -error;
    return;
  }
  response->val = static_cast<int64_t>(reinterpret_cast<uintptr_t>(mapped));
}

void Serve(const seccomp_notif& request, seccomp_notif_resp* response) {
  response->id = request.id;
  response->val = 0;
  response->error = 0;
  response->flags = 0;
  bool known = false;
  if (!SharesOurMemory(request, &known)) {
    if (!known) {
      response->error = -EPERM;
      return;
    }
    // Another process: this process's policy is not its own.
    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    return;
  }
  if (request.data.nr == SYS_mmap) return ServeMmap(request, response);
  char name[512];
  NameOfMapping(request.data.args[0], name, sizeof name);
  Refuse(response, name);
}

// ---- The supervisor thread and Start() ----------------------------------------------------

std::mutex g_start_mutex;
std::condition_variable g_start_signal;
int g_start_state = 0;  // 0 waiting, 1 go, -1 give up (under g_start_mutex)

void* SupervisorLoop(void*) {
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("ry-exec-super"), 0, 0, 0);
  {
    std::unique_lock lock(g_start_mutex);
    g_start_signal.wait(lock, [] { return g_start_state != 0; });
    if (g_start_state < 0) return nullptr;
  }
  for (;;) {
    seccomp_notif request;
    std::memset(&request, 0, sizeof request);
    if (ioctl(g_listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return nullptr;  // the listener is broken: filtered calls now fail (ENOSYS)
    }
    seccomp_notif_resp response;
    Serve(request, &response);
    if (ioctl(g_listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && response.val != 0 &&
        (static_cast<int>(request.data.args[3]) & MAP_FIXED) == 0) {
      // The caller left before the answer: the mapping made for it belongs to nobody.
      munmap(reinterpret_cast<void*>(response.val), static_cast<size_t>(request.data.args[1]));
    }
  }
}

uint32_t ErrorOfSeccomp(int e) {
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return ERROR_NOT_SUPPORTED;
  if (e == EACCES || e == EPERM) return ERROR_ACCESS_DENIED;
  return Win32ErrorFromErrno(e);
}

// Whether the kernel has what the supervisor needs, asked of this thread.
uint32_t Probe() {
  uint32_t action = SECCOMP_RET_USER_NOTIF;
  if (Seccomp(SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) return ErrorOfSeccomp(errno);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, gettid(), PIDFD_THREAD));
  if (pidfd < 0) return ErrorOfSeccomp(errno);
  int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, pidfd, 0));
  int error = errno;
  if (fd >= 0) close(fd);
  close(pidfd);
  if (fd < 0) return ErrorOfSeccomp(error);
  if (syscall(SYS_kcmp, getpid(), gettid(), KCMP_VM, 0, 0) != 0) return ErrorOfSeccomp(errno);
  return ERROR_SUCCESS;
}

int InstallFilter() {
  sock_fprog program = {static_cast<unsigned short>(std::size(kProgram)),
                        const_cast<sock_filter*>(kProgram)};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  int listener =
      Seccomp(SECCOMP_SET_MODE_FILTER,
              SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &program);
  if (listener < 0 && errno == EINVAL)  // kernels before the killable wait
    listener = Seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  if (listener >= 0) {
    // The caller waits for the answer, so the supervisor is woken on the caller's CPU at once
    // where the kernel can do that; elsewhere the usual wake-up does the same job more slowly.
    uint64_t flags = SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, flags);
  }
  return listener;
}

}  // namespace

uint32_t Start() {
  if (g_active.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  uint32_t injected = 0;
  if (fault::ShouldFail(fault::Service::ExecSupervisor, &injected)) return injected;
  if (uint32_t error = Probe(); error != ERROR_SUCCESS) return error;
  g_start_state = 0;  // no supervisor runs yet: nobody else reads it

  // The supervisor takes no signals: no handler of anyone else's ever runs on it.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t supervisor;
  int created = pthread_create(&supervisor, nullptr, SupervisorLoop, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (created != 0) return Win32ErrorFromErrno(created);

  int listener = InstallFilter();
  int error = errno;
  {
    std::lock_guard lock(g_start_mutex);
    g_listener = listener;
    g_start_state = listener >= 0 ? 1 : -1;
  }
  g_start_signal.notify_all();
  if (listener < 0) {
    pthread_join(supervisor, nullptr);
    return ErrorOfSeccomp(error);
  }
  pthread_detach(supervisor);
  g_active.store(true, std::memory_order_release);
  return ERROR_SUCCESS;
}

bool Active() {
  return g_active.load(std::memory_order_acquire);
}

bool Register(int fd) {
  if (!Active()) return true;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  std::lock_guard lock(RegistryMutex());
  Registry().push_back({st.st_dev, st.st_ino, own});
  return true;
}

void Unregister(int fd) {
  if (!Active()) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  int own = -1;
  {
    std::lock_guard lock(RegistryMutex());
    std::vector<Verified>& registry = Registry();
    for (size_t i = 0; i < registry.size(); ++i) {
      if (registry[i].device != st.st_dev || registry[i].inode != st.st_ino) continue;
      own = registry[i].fd;
      registry.erase(registry.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  if (own >= 0) close(own);
}

const char* const* SystemLibraryFolders() {
  return kSystemFolders;
}

}  // namespace posix::exec_supervisor

void SetRefusedMappingReporter(RefusedMappingReporter reporter) {
  posix::exec_supervisor::g_reporter.store(reporter, std::memory_order_release);
}

}  // namespace platform
