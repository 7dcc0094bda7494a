// Event tracing on POSIX: the provider registry, enable records and message dispatch.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/common/trace_registry.h"
#include "platform/common/trace_session_ring.h"
#include "platform/errors.h"
#include "platform/tracing.h"

namespace platform {
namespace trace_internal {
namespace {

struct Provider {
  uint64_t registration;
  WMIDPREQUEST callback;
  void* context;
  Guid control_guid;
};

// What the control callback's buffer points to during an enable request.
struct EnableRecord {
  TRACEHANDLE logger;
};

struct Registry {
  std::vector<Provider> providers RY_GUARDED_BY(RegistryLock());
  std::vector<TraceController*> controllers RY_GUARDED_BY(RegistryLock());
  uint64_t next_registration RY_GUARDED_BY(RegistryLock()) = 1;
};

// Never destroyed: trace points may run during static destruction.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// One cache line each: deliveries to different sinks never share a line.
struct alignas(64) SinkSlot {
  std::atomic<TraceSink*> sink{nullptr};
  std::atomic<uint8_t> generation{0};  // advanced by every detach
};
SinkSlot g_sinks[kMaxSinks];
std::mutex g_sink_mutex;

// In-flight marks: each thread that delivers owns one, on a cache line of its own, and writes in
// it the sink it is inside. A delivery stores its sink index in the mark and then reads the slot;
// a detach clears the slot and then reads every mark. Both pairs are sequentially consistent, so
// either the delivery sees the cleared slot or the detach sees the mark and waits for it to go.
// Entering and leaving cost one store each to a line no other thread writes; only a detach reads
// them all.
//
// A delivery may run inside another on the same thread (a signal handler that traces): the marks
// form a short stack, and a delivery deeper than kMarkDepth is dropped.
constexpr uint32_t kMarkDepth = 4;

struct alignas(64) ThreadMark {
  std::atomic<uint32_t> inside[kMarkDepth];  // sink indices, 0 when unused
  std::atomic<uint32_t> depth{0};            // entries in use; only the owner thread's code
                                             // (and its signal handlers) touch it
  std::atomic<bool> owned{false};            // taken by a live thread
  ThreadMark* next = nullptr;                // set before the mark is published, then fixed
};

// Every mark ever made, newest first; marks are never freed, only handed to another thread once
// their owner has ended.
std::atomic<ThreadMark*> g_marks{nullptr};
thread_local ThreadMark* t_mark = nullptr;
pthread_key_t g_mark_key;

void ReleaseMark(void* mark) {
  trace_session::ReleaseThreadTicket();  // the thread's buffers in the session rings
  t_mark = nullptr;
  static_cast<ThreadMark*>(mark)->owned.store(false, std::memory_order_release);
}

// The calling thread's mark: one left by an ended thread, or a new one. Null when no mark can be
// made (out of memory).
ThreadMark* TakeMark() {
  static const bool key_made = pthread_key_create(&g_mark_key, ReleaseMark) == 0;
  ThreadMark* mark = nullptr;
  for (ThreadMark* m = g_marks.load(std::memory_order_acquire); m != nullptr; m = m->next) {
    bool expected = false;
    if (!m->owned.load(std::memory_order_relaxed) &&
        m->owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      mark = m;
      break;
    }
  }
  if (mark == nullptr) {
    mark = new (std::nothrow) ThreadMark;
    if (mark == nullptr) return nullptr;
    for (std::atomic<uint32_t>& entry : mark->inside) entry.store(0, std::memory_order_relaxed);
    mark->owned.store(true, std::memory_order_relaxed);
    mark->next = g_marks.load(std::memory_order_relaxed);
    while (!g_marks.compare_exchange_weak(mark->next, mark, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
  }
  mark->depth.store(0, std::memory_order_relaxed);
  // The key's destructor gives the mark back when the thread ends. Without a key the mark stays
  // this thread's for ever, which costs a little memory and nothing else.
  if (key_made) pthread_setspecific(g_mark_key, mark);
  t_mark = mark;
  return mark;
}

// In a forked child only the forking thread runs: the marks of the others are free again.
void ReleaseOtherThreadsMarks() {
  for (ThreadMark* m = g_marks.load(std::memory_order_acquire); m != nullptr; m = m->next) {
    if (m == t_mark) continue;
    for (std::atomic<uint32_t>& entry : m->inside) entry.store(0, std::memory_order_relaxed);
    m->depth.store(0, std::memory_order_relaxed);
    m->owned.store(false, std::memory_order_release);
  }
}

uint32_t Invoke(const Provider& p, uint32_t request, TRACEHANDLE logger) {
  EnableRecord record{logger};
  uint32_t size = sizeof record;
  return p.callback(request, p.context, &size, &record);
}

}  // namespace

// Never destroyed, like the registry.
locks::Mutex& RegistryLock() {
  static auto* lock = new locks::Mutex;
  return *lock;
}

TRACEHANDLE MakeLoggerHandle(int sink, uint8_t level, uint32_t flags) {
  uint8_t generation = 0;
  if (sink > 0 && sink < kMaxSinks)
    generation = g_sinks[sink].generation.load(std::memory_order_acquire);
  return (uint64_t{0xA5} << 56) | (uint64_t{level} << 48) | (uint64_t{generation} << 40) |
         (static_cast<uint64_t>(sink & 0xFF) << 32) | flags;
}

int SinkOfLogger(TRACEHANDLE logger) {
  if ((logger >> 56) != 0xA5) return 0;
  return static_cast<int>((logger >> 32) & 0xFF);
}

int AttachSink(TraceSink* sink) {
  static const bool fork_handler_installed =
      (pthread_atfork(nullptr, nullptr, ReleaseOtherThreadsMarks), true);
  (void)fork_handler_installed;
  std::lock_guard lock(g_sink_mutex);
  for (int i = 1; i < kMaxSinks; ++i) {
    if (g_sinks[i].sink.load(std::memory_order_relaxed) == nullptr) {
      g_sinks[i].sink.store(sink, std::memory_order_release);
      return i;
    }
  }
  return 0;
}

void DetachSink(int index) {
  if (index <= 0 || index >= kMaxSinks) return;
  std::lock_guard lock(g_sink_mutex);
  g_sinks[index].sink.store(nullptr, std::memory_order_seq_cst);
  g_sinks[index].generation.fetch_add(1, std::memory_order_seq_cst);
  for (ThreadMark* m = g_marks.load(std::memory_order_acquire); m != nullptr; m = m->next) {
    for (std::atomic<uint32_t>& entry : m->inside) {
      while (entry.load(std::memory_order_seq_cst) == static_cast<uint32_t>(index))
        std::this_thread::yield();
    }
  }
}

bool DeliverToSink(TRACEHANDLE logger, uint32_t flags, const Guid* guid, uint16_t number,
                   const TraceArgument* args, size_t count) {
  int index = SinkOfLogger(logger);
  if (index == 0) return false;
  ThreadMark* mark = t_mark;
  if (mark == nullptr) [[unlikely]] {
    mark = TakeMark();
    if (mark == nullptr) return false;
  }
  uint32_t depth = mark->depth.load(std::memory_order_relaxed);
  if (depth >= kMarkDepth) [[unlikely]]
    return false;
  // Counted first: a signal handler that delivers in between takes the next entry.
  mark->depth.store(depth + 1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::atomic<uint32_t>& entry = mark->inside[depth];
  entry.store(static_cast<uint32_t>(index), std::memory_order_seq_cst);
  SinkSlot& slot = g_sinks[index];
  TraceSink* sink = slot.sink.load(std::memory_order_seq_cst);
  if (slot.generation.load(std::memory_order_seq_cst) != static_cast<uint8_t>(logger >> 40))
    sink = nullptr;  // the handle belongs to a sink detached since
  if (sink != nullptr) sink->Deliver(flags, guid, number, args, count);
  entry.store(0, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mark->depth.store(depth, std::memory_order_relaxed);
  return sink != nullptr;
}

void AddController(TraceController* controller) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  r.controllers.push_back(controller);
}

void RemoveController(TraceController* controller) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  r.controllers.erase(std::remove(r.controllers.begin(), r.controllers.end(), controller),
                      r.controllers.end());
}

void EnableProviderLocked(uint64_t registration, TRACEHANDLE logger) {
  for (const Provider& p : TheRegistry().providers) {
    if (p.registration == registration)
      Invoke(p, logger != 0 ? WMI_ENABLE_EVENTS : WMI_DISABLE_EVENTS, logger);
  }
}

void EnableProviders(const Guid& control_guid, TRACEHANDLE logger) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  for (const Provider& p : r.providers) {
    if (p.control_guid == control_guid)
      Invoke(p, logger != 0 ? WMI_ENABLE_EVENTS : WMI_DISABLE_EVENTS, logger);
  }
}

uint32_t SendRequestToProviders(const Guid& control_guid, uint32_t request_code) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  uint32_t result = ERROR_INVALID_PARAMETER;
  for (const Provider& p : r.providers) {
    if (p.control_guid == control_guid) result = Invoke(p, request_code, 0);
  }
  return result;
}

}  // namespace trace_internal

using namespace trace_internal;

uint32_t RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const Guid* control_guid,
                             uint32_t guid_count, TRACE_GUID_REGISTRATION* guid_registrations,
                             const char16_t* /*mof_image_path*/,
                             const char16_t* /*mof_resource_name*/,
                             TRACEHANDLE* registration_handle) {
  if (registration_handle != nullptr) *registration_handle = 0;
  if (callback == nullptr || control_guid == nullptr || registration_handle == nullptr ||
      (guid_count != 0 && guid_registrations == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  static const bool session_client_installed = (InstallSessionClient(), true);
  (void)session_client_installed;
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  uint64_t registration = r.next_registration++;
  r.providers.push_back(Provider{registration, callback, context, *control_guid});
  for (uint32_t i = 0; i < guid_count; ++i) guid_registrations[i].reg_handle = registration;
  *registration_handle = registration;
  // Running controllers enable the new provider before registration returns.
  for (TraceController* c : r.controllers) c->OnProviderRegistered(registration, *control_guid);
  return ERROR_SUCCESS;
}

uint32_t UnregisterTraceGuids(TRACEHANDLE registration_handle) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  auto it = std::find_if(r.providers.begin(), r.providers.end(),
                         [&](const Provider& p) { return p.registration == registration_handle; });
  if (it == r.providers.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
  }
  r.providers.erase(it);
  return ERROR_SUCCESS;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<const EnableRecord*>(buffer)->logger;
}

uint8_t GetTraceEnableLevel(TRACEHANDLE logger) {
  if (SinkOfLogger(logger) == 0) return 0;
  return static_cast<uint8_t>((logger >> 48) & 0xFF);
}

uint32_t GetTraceEnableFlags(TRACEHANDLE logger) {
  if (SinkOfLogger(logger) == 0) return 0;
  return static_cast<uint32_t>(logger & 0xFFFFFFFF);
}

uint32_t TraceMessage(TRACEHANDLE logger, uint32_t message_flags, const Guid* message_guid,
                      uint16_t message_number, const TraceArgument* arguments, size_t count) {
  if (!DeliverToSink(logger, message_flags, message_guid, message_number, arguments, count))
    return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

}  // namespace platform
