// Thread-safety annotations: locks, and the fields and functions they guard, written where the
// compiler reads them. clang checks them with -Wthread-safety (an error in the clang presets);
// other compilers see nothing.
//
// The convention across the tree:
//   - a lock type is a capability (RY_CAPABILITY), its acquire and release functions say what
//     they do to it (RY_ACQUIRE, RY_ACQUIRE_SHARED, RY_RELEASE, RY_RELEASE_GENERIC);
//   - a lock is held for a scope through a guard marked RY_SCOPED_CAPABILITY (ExclusiveLock and
//     SharedLock of runtime/rw_lock.h), so no early return can leave it held; a hand-written
//     release is only for a lock that is let go in the middle of a scope on purpose;
//   - a field that a lock guards says so (RY_GUARDED_BY(lock));
//   - a helper that expects its caller to hold a lock says so (RY_REQUIRES(lock) or
//     RY_REQUIRES_SHARED(lock)) instead of a naming convention;
//   - code that touches guarded fields while no other thread can run (start-up, teardown) says
//     why and opts out with RY_NO_THREAD_SAFETY_ANALYSIS.
#pragma once

#if defined(__clang__)
#define RY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RY_THREAD_ANNOTATION(x)
#endif

#define RY_CAPABILITY(name) RY_THREAD_ANNOTATION(capability(name))
#define RY_SCOPED_CAPABILITY RY_THREAD_ANNOTATION(scoped_lockable)
#define RY_GUARDED_BY(lock) RY_THREAD_ANNOTATION(guarded_by(lock))
#define RY_PT_GUARDED_BY(lock) RY_THREAD_ANNOTATION(pt_guarded_by(lock))
#define RY_ACQUIRE(...) RY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RY_ACQUIRE_SHARED(...) RY_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RY_RELEASE(...) RY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RY_RELEASE_SHARED(...) RY_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RY_RELEASE_GENERIC(...) RY_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define RY_TRY_ACQUIRE(...) RY_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RY_TRY_ACQUIRE_SHARED(...) RY_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define RY_REQUIRES(...) RY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define RY_REQUIRES_SHARED(...) RY_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define RY_EXCLUDES(...) RY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RY_NO_THREAD_SAFETY_ANALYSIS RY_THREAD_ANNOTATION(no_thread_safety_analysis)
