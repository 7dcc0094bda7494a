// A reusable barrier for test threads over a mutex and a condition variable. The standard
// library's std::barrier of mingw-w64's GCC 12 waits through its waiter pool, which can lose a
// wake-up on a system without futexes and leave a thread asleep for ever; this one cannot.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ry::test {

class ThreadBarrier {
 public:
  explicit ThreadBarrier(size_t count) : count_(count), waiting_(count) {}
  ThreadBarrier(const ThreadBarrier&) = delete;
  ThreadBarrier& operator=(const ThreadBarrier&) = delete;

  // Blocks until count threads have arrived in this phase; then all go on and the next phase
  // starts.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    size_t phase = phase_;
    if (--waiting_ == 0) {
      ++phase_;
      waiting_ = count_;
      released_.notify_all();
      return;
    }
    released_.wait(lock, [&] { return phase_ != phase; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  const size_t count_;
  size_t waiting_;
  size_t phase_ = 0;
};

}  // namespace ry::test
