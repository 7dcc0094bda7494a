// Thread identity on Linux: the kernel's thread id, cached per thread.

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/threads.h"

namespace platform {
namespace {

thread_local uint32_t t_thread_id = 0;

// A forked child's only thread keeps the parent thread's cache but has its own id.
void ForgetThreadIdInChild() {
  t_thread_id = 0;
}

[[maybe_unused]] const int g_registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

uint32_t GetCurrentThreadId() {
  uint32_t id = t_thread_id;
  if (id == 0) [[unlikely]] {
    id = static_cast<uint32_t>(syscall(SYS_gettid));
    t_thread_id = id;
  }
  return id;
}

}  // namespace platform
