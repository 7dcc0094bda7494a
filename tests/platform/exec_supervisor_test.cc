// The signature policy's supervision of executable mappings, in a child process per test (the
// filter lasts for the life of the process): what it allows and refuses, the registration of
// verified copies, threads and children, and the kernel's refusal.

#include "platform/posix/exec_supervisor_posix.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "platform/posix/mitigations_posix.h"
#include "tests/support/kernel_features.h"

namespace platform {
namespace {

constexpr size_t kPage = 4096;

std::mutex g_reported_mutex;
std::vector<std::string> g_reported;

void Record(const char* file) {
  std::lock_guard lock(g_reported_mutex);
  g_reported.push_back(file);
}

bool ApplySignaturePolicy() {
  SetRefusedMappingReporter(Record);
  uint32_t record = kSignatureSignedOnly | kSignatureOptIn;
  return SetProcessMitigationPolicy(ProcessSignaturePolicy, &record, sizeof record) != 0;
}

// The value of a field of /proc/self/status ("Seccomp", "NoNewPrivs").
std::string StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "";
}

// A memfd of one page holding a recognisable byte.
int CodeMemfd() {
  int fd = memfd_create("supervisor-test", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kPage) != 0) return -1;
  const char byte = 0x5A;
  if (pwrite(fd, &byte, 1, 0) != 1) return -1;
  return fd;
}

bool MapsExecutable(int fd) {
  void* p = mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return false;
  bool same = *static_cast<const char*>(p) == 0x5A;
  munmap(p, kPage);
  return same;
}

TEST(ExecSupervisorDeathTest, TheFilterIsInForceWithNoNewPrivileges) {
  if (!ry::test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  EXPECT_EXIT(
      {
        bool applied = ApplySignaturePolicy();
        _exit(applied && posix::exec_supervisor::Active() && StatusField("Seccomp") == "2" &&
                      StatusField("NoNewPrivs") == "1"
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A memfd is mapped executable only while a registration vouches for it, and each refusal
// names it; anonymous executable memory and writable code are refused too.
TEST(ExecSupervisorDeathTest, OnlyRegisteredCopiesAreMapped) {
  if (!ry::test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  EXPECT_EXIT(
      {
        int fd = CodeMemfd();
        if (fd < 0 || !ApplySignaturePolicy()) _exit(10);
        errno = 0;
        if (MapsExecutable(fd) || errno != EPERM) _exit(1);
        if (!posix::exec_supervisor::Register(fd) || !MapsExecutable(fd)) _exit(2);
        if (mmap(nullptr, kPage, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE, fd, 0) !=
            MAP_FAILED)
          _exit(3);
        posix::exec_supervisor::Unregister(fd);
        if (MapsExecutable(fd)) _exit(4);
        if (mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
            MAP_FAILED)
          _exit(5);
        // A descriptor that is not open gets the kernel's answer, and no warning.
        errno = 0;
        if (mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE, 1000, 0) != MAP_FAILED ||
            errno != EBADF)
          _exit(9);
        std::lock_guard lock(g_reported_mutex);
        if (g_reported.size() != 4) _exit(6);
        for (size_t i : {0u, 1u, 2u})
          if (g_reported[i].find("memfd:supervisor-test") == std::string::npos) _exit(7);
        _exit(g_reported[3] == "anonymous memory" ? 0 : 8);
      },
      ::testing::ExitedWithCode(0), "");
}

// The supervisor maps at the caller's fixed address, and mprotect asking for execute is refused
// even on memory that is already executable.
TEST(ExecSupervisorDeathTest, AFixedMappingLandsWhereAskedAndMprotectIsRefused) {
  if (!ry::test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  EXPECT_EXIT(
      {
        int fd = CodeMemfd();
        if (fd < 0 || !ApplySignaturePolicy() || !posix::exec_supervisor::Register(fd)) _exit(10);
        void* hole = mmap(nullptr, 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* at = static_cast<char*>(hole) + kPage;
        void* p = mmap(at, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_FIXED, fd, 0);
        if (p != at || *static_cast<const char*>(p) != 0x5A) _exit(1);
        errno = 0;
        if (mprotect(p, kPage, PROT_READ | PROT_EXEC) == 0 || errno != EPERM) _exit(2);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Threads started after the policy inherit the filter; a child process is no longer this
// process, so its mappings are its own business.
TEST(ExecSupervisorDeathTest, LaterThreadsAreFilteredAndChildrenAreNot) {
  if (!ry::test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  EXPECT_EXIT(
      {
        int fd = CodeMemfd();
        if (fd < 0 || !ApplySignaturePolicy()) _exit(10);
        std::atomic<bool> refused{false};
        std::thread([&] { refused = !MapsExecutable(fd); }).join();
        if (!refused) _exit(1);
        pid_t child = fork();
        if (child == 0) _exit(MapsExecutable(fd) ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Many short-lived threads, some at once, each asking twice: every answer is about the thread
// that asked, whichever threads asked before it.
TEST(ExecSupervisorDeathTest, EveryThreadIsAnsweredAboutItsOwnDescriptors) {
  if (!ry::test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  EXPECT_EXIT(
      {
        int allowed = CodeMemfd();
        int refused = CodeMemfd();
        if (allowed < 0 || refused < 0 || !ApplySignaturePolicy() ||
            !posix::exec_supervisor::Register(allowed))
          _exit(10);
        std::atomic<int> wrong{0};
        for (int round = 0; round < 10; ++round) {
          std::vector<std::thread> threads;
          for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
              for (int k = 0; k < 2; ++k)
                if (!MapsExecutable(allowed) || MapsExecutable(refused)) ++wrong;
            });
          for (std::thread& t : threads) t.join();
        }
        _exit(wrong.load() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Where the kernel refuses the filter, the policy step fails with its error, nothing is
// filtered, and the loader's checks are in force all the same.
TEST(ExecSupervisorDeathTest, AKernelRefusalLeavesTheLoadersChecksInForce) {
  EXPECT_EXIT(
      {
        const std::string filters_before = StatusField("Seccomp_filters");
        fault::Arm(fault::Service::ExecSupervisor, 1, ERROR_NOT_SUPPORTED);
        SetLastError(0);
        bool applied = ApplySignaturePolicy();
        uint32_t error = GetLastError();
        int fd = CodeMemfd();
        _exit(!applied && error == ERROR_NOT_SUPPORTED && !posix::exec_supervisor::Active() &&
                      posix::SignaturePolicyInForce() &&
                      StatusField("Seccomp_filters") == filters_before && MapsExecutable(fd)
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
