// The standard library's mutexes as capabilities that clang's thread-safety analysis knows
// (platform/thread_annotations.h), with scoped guards, for the platform layer's own locks: a field
// a Mutex guards says RY_GUARDED_BY, and a helper that expects it held says RY_REQUIRES.
//
// Each wraps the standard type and adds nothing at run time; the rules of the standard type hold
// (a Mutex is not recursive, a RecursiveMutex may be taken again by its holder: the analysis
// sees only the outermost hold).
#pragma once

#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.h"

namespace platform::locks {

class RY_CAPABILITY("mutex") Mutex {
 public:
  void Lock() RY_ACQUIRE() { mutex_.lock(); }
  void Unlock() RY_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class RY_CAPABILITY("mutex") RecursiveMutex {
 public:
  void Lock() RY_ACQUIRE() { mutex_.lock(); }
  void Unlock() RY_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class RY_CAPABILITY("shared mutex") SharedMutex {
 public:
  void Lock() RY_ACQUIRE() { mutex_.lock(); }
  void Unlock() RY_RELEASE() { mutex_.unlock(); }
  void LockShared() RY_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RY_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a Mutex or RecursiveMutex (or a SharedMutex exclusively) from construction to the end of
// the scope, or to Unlock when the scope must let it go early.
template <class M>
class RY_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M* mutex) RY_ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RY_RELEASE() {
    if (held_) mutex_->Unlock();
  }
  void Unlock() RY_RELEASE() {
    held_ = false;
    mutex_->Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  M* const mutex_;
  bool held_ = true;
};

// Holds a SharedMutex shared from construction to the end of the scope.
class RY_SCOPED_CAPABILITY SharedMutexLock {
 public:
  explicit SharedMutexLock(SharedMutex* mutex) RY_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_->LockShared();
  }
  ~SharedMutexLock() RY_RELEASE() { mutex_->UnlockShared(); }
  SharedMutexLock(const SharedMutexLock&) = delete;
  SharedMutexLock& operator=(const SharedMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

}  // namespace platform::locks
