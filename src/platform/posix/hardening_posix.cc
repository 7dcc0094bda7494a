// Process mitigation policies on Linux.
//
// Each policy maps to the facility that does its job (docs/platform.md has the table):
//   DEP              the kernel's no-execute enforcement: in force when no thread has the
//                    READ_IMPLIES_EXEC personality and the stack is not executable
//   ASLR             the kernel's address randomisation: in force when it is fully on
//                    (randomize_va_space 2), no thread has ADDR_NO_RANDOMIZE and the executable
//                    is position independent (modules always are)
//   DynamicCode      memory-deny-write-execute (PR_SET_MDWE), which holds for the whole process
//   StrictHandleCheck  the platform's handle table: an invalid handle ends the process
//   Signature        the platform's module loader: every load requires a trusted signature;
//                    and the executable-mapping supervisor (exec_supervisor_posix.h): every new
//                    executable mapping of the process is decided by the host
// Nothing here does the job of the others, so they fail with ERROR_NOT_SUPPORTED. The checks
// read every thread's personality, so a policy is never reported while some thread runs
// without it; no per-thread facility is used.

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "platform/posix/exec_supervisor_posix.h"
#include "platform/posix/mitigations_posix.h"

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#endif
#ifndef PR_GET_MDWE
#define PR_GET_MDWE 66
#endif
#ifndef PR_MDWE_REFUSE_EXEC_GAIN
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace platform {
namespace posix {
namespace {

std::atomic<bool> g_signature_policy{false};
std::atomic<bool> g_strict_handles{false};

// The first bytes of a small file, or false when it cannot be read.
bool ReadSmallFile(const char* path, std::string* text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return false;
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

// True when the personality of every thread of the process lacks all of bits. A thread whose
// personality cannot be read counts as lacking none.
bool NoThreadHasPersonality(unsigned long bits) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool clear = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = std::string("/proc/self/task/") + entry->d_name + "/personality";
    std::string text;
    if (!ReadSmallFile(path.c_str(), &text)) {
      // A thread that ended meanwhile has no file any more; any other failure is a doubt.
      if (errno == ENOENT || errno == ESRCH) continue;
      clear = false;
      break;
    }
    if ((std::strtoul(text.c_str(), nullptr, 16) & bits) != 0) {
      clear = false;
      break;
    }
  }
  closedir(tasks);
  return clear;
}

bool StackIsExecutable() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::string maps;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    maps.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t stack = maps.find("[stack]");
  if (stack == std::string::npos) return true;
  size_t line = maps.rfind('\n', stack);
  line = line == std::string::npos ? 0 : line + 1;
  size_t perms = maps.find(' ', line);  // "start-end perms ..."
  return perms == std::string::npos || perms + 3 >= maps.size() || maps[perms + 3] != '-';
}

int MainProgramBias(dl_phdr_info* info, size_t, void* data) {
  *static_cast<uintptr_t*>(data) = info->dlpi_addr;
  return 1;  // the first entry is the executable
}

bool ExecutableIsRelocated() {
  uintptr_t bias = 0;
  dl_iterate_phdr(MainProgramBias, &bias);
  return bias != 0;
}

bool FullRandomisation() {
  std::string text;
  return ReadSmallFile("/proc/sys/kernel/randomize_va_space", &text) && !text.empty() &&
         text[0] == '2';
}

Bool Refuse(uint32_t error) {
  SetLastError(error);
  return 0;
}

Bool ApplyDep(uint32_t flags) {
  if ((flags & kDepEnable) == 0) return 1;
  if (!NoThreadHasPersonality(READ_IMPLIES_EXEC) || StackIsExecutable())
    return Refuse(ERROR_NOT_SUPPORTED);
  return 1;
}

Bool ApplyAslr(uint32_t flags) {
  if (flags == 0) return 1;
  if (!FullRandomisation() || !NoThreadHasPersonality(ADDR_NO_RANDOMIZE) ||
      ((flags & kAslrForceRelocateImages) != 0 && !ExecutableIsRelocated()))
    return Refuse(ERROR_NOT_SUPPORTED);
  return 1;
}

Bool ApplyDynamicCode(uint32_t flags) {
  if (flags == 0) return 1;
  if (flags != kDynamicCodeProhibit) return Refuse(ERROR_NOT_SUPPORTED);  // opt-outs
  if (prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0)
    return Refuse(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
  if ((prctl(PR_GET_MDWE, 0, 0, 0, 0) & PR_MDWE_REFUSE_EXEC_GAIN) == 0)
    return Refuse(ERROR_NOT_SUPPORTED);
  return 1;
}

}  // namespace

bool SignaturePolicyInForce() {
  return g_signature_policy.load(std::memory_order_acquire);
}

bool StrictHandleChecksInForce() {
  return g_strict_handles.load(std::memory_order_acquire);
}

}  // namespace posix

Bool SetProcessMitigationPolicy(uint32_t policy, const void* buffer, size_t length) {
  uint32_t error = 0;
  if (fault::ShouldFail(fault::Service::SetProcessMitigationPolicy, &error))
    return posix::Refuse(error);
  if (buffer == nullptr || policy > ProcessRedirectionTrustPolicy ||
      length != (policy == ProcessDEPPolicy ? 8u : 4u))
    return posix::Refuse(ERROR_INVALID_PARAMETER);
  uint32_t flags;
  std::memcpy(&flags, buffer, sizeof flags);
  switch (policy) {
    case ProcessDEPPolicy: {
      uint32_t permanent;
      std::memcpy(&permanent, static_cast<const char*>(buffer) + 4, sizeof permanent);
      if ((flags & ~(kDepEnable | kDepDisableAtlThunkEmulation)) != 0 || permanent != 0)
        return posix::Refuse(ERROR_INVALID_PARAMETER);
      return posix::ApplyDep(flags);
    }
    case ProcessASLRPolicy:
      if ((flags & ~0xFu) != 0) return posix::Refuse(ERROR_INVALID_PARAMETER);
      return posix::ApplyAslr(flags);
    case ProcessDynamicCodePolicy:
      if ((flags & ~0x7u) != 0) return posix::Refuse(ERROR_INVALID_PARAMETER);
      return posix::ApplyDynamicCode(flags);
    case ProcessStrictHandleCheckPolicy:
      if ((flags & ~(kStrictHandleRaiseOnInvalid | kStrictHandlePermanent)) != 0)
        return posix::Refuse(ERROR_INVALID_PARAMETER);
      if ((flags & kStrictHandleRaiseOnInvalid) != 0)
        posix::g_strict_handles.store(true, std::memory_order_release);
      return 1;
    case ProcessSignaturePolicy:
      if ((flags & ~0x1Fu) != 0) return posix::Refuse(ERROR_INVALID_PARAMETER);
      if ((flags & ~(kSignatureSignedOnly | kSignatureOptIn)) != 0)
        return posix::Refuse(ERROR_NOT_SUPPORTED);  // store signing, audit modes
      if ((flags & kSignatureSignedOnly) != 0) {
        posix::g_signature_policy.store(true, std::memory_order_release);
        // The loader's checks hold from here on, whatever the kernel says about the rest.
        if (uint32_t error = posix::exec_supervisor::Start(); error != ERROR_SUCCESS)
          return posix::Refuse(error);
      }
      return 1;
    default: return posix::Refuse(ERROR_NOT_SUPPORTED);
  }
}

}  // namespace platform
