// Each side of a ring maps each section at its own address, so one shared field has two
// addresses. ThreadSanitizer sees only addresses: a reader's release store of R through its view
// and a writer's acquire load of R through the other view order nothing for it, and a writer
// that reuses space another writer committed looks like a race. The ring's release and acquire
// points therefore also announce themselves on one address per logger, its prefix. Outside
// ThreadSanitizer builds these do nothing.
//
// A release announced before a store does not cover the store itself, and a later writer reuses
// the space of an entry it can reach only through the reader's acquire of that store: the stores
// that publish entries are therefore left out of ThreadSanitizer's view (RingPublish), while the
// announcements order everything around them.
#pragma once

#include "logring/logger.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RY_RING_VIEWS_ANNOUNCED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RY_RING_VIEWS_ANNOUNCED 1
#endif

#ifdef RY_RING_VIEWS_ANNOUNCED
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

#include <atomic>
#include <cstdint>

namespace ry {

// Before a store that publishes to the other side (W, a state word, R).
inline void RingRelease([[maybe_unused]] LoggerPrefix* logger) {
#ifdef RY_RING_VIEWS_ANNOUNCED
  __tsan_release(logger);
#endif
}

// After a load of what the other side published.
inline void RingAcquire([[maybe_unused]] LoggerPrefix* logger) {
#ifdef RY_RING_VIEWS_ANNOUNCED
  __tsan_acquire(logger);
#endif
}

// Stores a word that publishes an entry (its magic or state word) with order.
inline void RingPublish(uint64_t* word, uint64_t value, std::memory_order order) {
#ifdef RY_RING_VIEWS_ANNOUNCED
  AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
  std::atomic_ref<uint64_t>(*word).store(value, order);
#ifdef RY_RING_VIEWS_ANNOUNCED
  AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#endif
}

}  // namespace ry
