/*
 * Tries the calls for real in a forked child, which stops at the first that fails and answers
 * through its exit status, because no_new_privs and a seccomp filter cannot be taken off again and
 * would otherwise stay on the test process.
 */
#include "tests/support/kernel_features.h"

#include <linux/filter.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace ry::test {
namespace {

bool TryInChild() {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A filter that lets everything through but names a listener, as the policy's does.
    sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    sock_fprog program = {static_cast<unsigned short>(std::size(allow)), allow};
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    // no_new_privs is set before the filter goes in, since the kernel refuses a filter from an
    // unprivileged process that lacks it.
    bool ok = pidfd >= 0 && syscall(SYS_pidfd_getfd, pidfd, pidfd, 0) >= 0 &&
              syscall(SYS_kcmp, getpid(), getpid(), KCMP_VM, 0, 0) == 0 &&
              prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
              syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                      &program) >= 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool KernelSupervisesMappings() {
  static const bool supported = TryInChild();
  return supported;
}

}  // namespace ry::test
