// Event tracing on Windows: each provider registers with the system's event tracing, whose
// sessions and tools collect and format its messages, and with the platform's in-process registry,
// through which the trace capture of the tests enables it (platform/trace_capture.h).
//
// A logger handle is either one the registry made (trace_registry.h: its top byte marks it) or
// the system's; the level, the flags and the messages of each go to whoever made it. A provider
// follows the last enable request it got, from either side, as a provider of the system's does
// when a second session enables it.
//
// The registry: providers under one lock; sinks in slots, a delivery holding the slots' lock
// shared (so deliveries run in parallel and never wait on each other), a detach holding it
// exclusive (so it returns once no delivery to the sink is in flight).

#include <algorithm>
#include <array>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/common/trace_registry.h"
#include "platform/tracing.h"
#include "platform/win32/native_calls.h"

namespace platform {
namespace trace_internal {
namespace {

struct Provider {
  uint64_t registration;
  WMIDPREQUEST callback;
  void* context;
  Guid control_guid;
  ::TRACEHANDLE system_registration;
};

// What the control callback's buffer points to during an enable request.
struct EnableRecord {
  TRACEHANDLE logger;
};

struct Registry {
  // Never freed while registered: the system's registration holds the pointer.
  std::vector<Provider*> providers RY_GUARDED_BY(RegistryLock());
  std::vector<TraceController*> controllers RY_GUARDED_BY(RegistryLock());
  uint64_t next_registration RY_GUARDED_BY(RegistryLock()) = 1;
};

// Never destroyed: trace points may run during static destruction.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

struct Sinks {
  locks::SharedMutex lock;
  TraceSink* slots[kMaxSinks] RY_GUARDED_BY(lock) = {};
  uint8_t generations[kMaxSinks] RY_GUARDED_BY(lock) = {};
};

Sinks& TheSinks() {
  static Sinks* sinks = new Sinks;
  return *sinks;
}

// Control callbacks run under the registry lock, whoever sends the request.
uint32_t Invoke(const Provider& p, uint32_t request, TRACEHANDLE logger)
    RY_REQUIRES(RegistryLock()) {
  EnableRecord record{logger};
  uint32_t size = sizeof record;
  return p.callback(request, p.context, &size, &record);
}

// The system's control callback: its enable and disable requests carry the system's logger.
ULONG WINAPI SystemControl(WMIDPREQUESTCODE request, PVOID context, ULONG* /*size*/, PVOID buffer) {
  auto* provider = static_cast<Provider*>(context);
  TRACEHANDLE logger = 0;
  if (request == WMI_ENABLE_EVENTS && buffer != nullptr) logger = ::GetTraceLoggerHandle(buffer);
  if (request != WMI_ENABLE_EVENTS && request != WMI_DISABLE_EVENTS) return ERROR_INVALID_PARAMETER;
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  return Invoke(*provider, request, logger);
}

}  // namespace

// Never destroyed, like the registry.
locks::Mutex& RegistryLock() {
  static auto* lock = new locks::Mutex;
  return *lock;
}

TRACEHANDLE MakeLoggerHandle(int sink, uint8_t level, uint32_t flags) {
  uint8_t generation = 0;
  if (sink > 0 && sink < kMaxSinks) {
    Sinks& s = TheSinks();
    locks::SharedMutexLock lock(&s.lock);
    generation = s.generations[sink];
  }
  return (uint64_t{0xA5} << 56) | (uint64_t{level} << 48) | (uint64_t{generation} << 40) |
         (static_cast<uint64_t>(sink & 0xFF) << 32) | flags;
}

int SinkOfLogger(TRACEHANDLE logger) {
  if ((logger >> 56) != 0xA5) return 0;
  return static_cast<int>((logger >> 32) & 0xFF);
}

int AttachSink(TraceSink* sink) {
  Sinks& s = TheSinks();
  locks::MutexLock<locks::SharedMutex> lock(&s.lock);
  for (int i = 1; i < kMaxSinks; ++i) {
    if (s.slots[i] == nullptr) {
      s.slots[i] = sink;
      return i;
    }
  }
  return 0;
}

void DetachSink(int index) {
  if (index <= 0 || index >= kMaxSinks) return;
  Sinks& s = TheSinks();
  locks::MutexLock<locks::SharedMutex> lock(&s.lock);
  s.slots[index] = nullptr;
  ++s.generations[index];
}

bool DeliverToSink(TRACEHANDLE logger, uint32_t flags, const Guid* guid, uint16_t number,
                   const TraceArgument* args, size_t count) {
  int index = SinkOfLogger(logger);
  if (index == 0) return false;
  Sinks& s = TheSinks();
  locks::SharedMutexLock lock(&s.lock);
  TraceSink* sink = s.slots[index];
  if (s.generations[index] != static_cast<uint8_t>(logger >> 40)) sink = nullptr;
  if (sink != nullptr) sink->Deliver(flags, guid, number, args, count);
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
  for (const Provider* p : TheRegistry().providers) {
    if (p->registration == registration)
      Invoke(*p, logger != 0 ? WMI_ENABLE_EVENTS : WMI_DISABLE_EVENTS, logger);
  }
}

void EnableProviders(const Guid& control_guid, TRACEHANDLE logger) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  for (const Provider* p : r.providers) {
    if (p->control_guid == control_guid)
      Invoke(*p, logger != 0 ? WMI_ENABLE_EVENTS : WMI_DISABLE_EVENTS, logger);
  }
}

uint32_t SendRequestToProviders(const Guid& control_guid, uint32_t request_code) {
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  uint32_t result = ERROR_INVALID_PARAMETER;
  for (const Provider* p : r.providers) {
    if (p->control_guid == control_guid) result = Invoke(*p, request_code, 0);
  }
  return result;
}

// Trace sessions of other processes are the system's on Windows.
void InstallSessionClient() {}

}  // namespace trace_internal

using namespace trace_internal;

namespace {

static_assert(sizeof(Guid) == sizeof(::GUID));

const ::GUID* SystemGuid(const Guid* guid) {
  return reinterpret_cast<const ::GUID*>(guid);
}

// The system's TraceMessage takes its arguments as (pointer, size) pairs ended by a null
// pointer: one call per argument count.
template <size_t... I>
ULONG SendToSystem(TRACEHANDLE logger, uint32_t flags, const Guid* guid, uint16_t number,
                   const TraceArgument* arguments, std::index_sequence<I...>) {
  auto pairs =
      std::tuple_cat(std::make_tuple(const_cast<void*>(arguments[I].data), arguments[I].size)...);
  return std::apply(
      [&](auto... values) {
        return ::TraceMessage(logger, flags, SystemGuid(guid), number, values..., nullptr);
      },
      pairs);
}

using SystemSender = ULONG (*)(TRACEHANDLE, uint32_t, const Guid*, uint16_t, const TraceArgument*);

template <size_t N>
ULONG SendCount(TRACEHANDLE logger, uint32_t flags, const Guid* guid, uint16_t number,
                const TraceArgument* arguments) {
  return SendToSystem(logger, flags, guid, number, arguments, std::make_index_sequence<N>());
}

// The most arguments a trace point sends (a counted text is two).
constexpr size_t kMaxSystemArguments = 8;

template <size_t... N>
constexpr auto MakeSenders(std::index_sequence<N...>) {
  return std::array<SystemSender, sizeof...(N)>{&SendCount<N>...};
}

}  // namespace

uint32_t RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const Guid* control_guid,
                             uint32_t guid_count, TRACE_GUID_REGISTRATION* guid_registrations,
                             const char16_t* mof_image_path, const char16_t* mof_resource_name,
                             TRACEHANDLE* registration_handle) {
  if (registration_handle != nullptr) *registration_handle = 0;
  if (callback == nullptr || control_guid == nullptr || registration_handle == nullptr ||
      (guid_count != 0 && guid_registrations == nullptr)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  auto* provider = new (std::nothrow) Provider{0, callback, context, *control_guid, 0};
  if (provider == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // The system's registration records take the message GUIDs as the system's GUIDs.
  std::vector<::TRACE_GUID_REGISTRATION> system_guids(guid_count);
  for (uint32_t i = 0; i < guid_count; ++i)
    system_guids[i] = {SystemGuid(guid_registrations[i].guid), nullptr};
  ULONG status = ::RegisterTraceGuidsW(&SystemControl, provider, SystemGuid(control_guid),
                                       guid_count, guid_count != 0 ? system_guids.data() : nullptr,
                                       reinterpret_cast<const wchar_t*>(mof_image_path),
                                       reinterpret_cast<const wchar_t*>(mof_resource_name),
                                       &provider->system_registration);
  if (status != ERROR_SUCCESS) {
    delete provider;
    return status;
  }
  Registry& r = TheRegistry();
  locks::MutexLock<locks::Mutex> lock(&RegistryLock());
  provider->registration = r.next_registration++;
  r.providers.push_back(provider);
  for (uint32_t i = 0; i < guid_count; ++i)
    guid_registrations[i].reg_handle = provider->registration;
  *registration_handle = provider->registration;
  // Running controllers enable the new provider before registration returns.
  for (TraceController* c : r.controllers)
    c->OnProviderRegistered(provider->registration, *control_guid);
  return ERROR_SUCCESS;
}

uint32_t UnregisterTraceGuids(TRACEHANDLE registration_handle) {
  Provider* provider = nullptr;
  {
    Registry& r = TheRegistry();
    locks::MutexLock<locks::Mutex> lock(&RegistryLock());
    auto it = std::find_if(r.providers.begin(), r.providers.end(), [&](const Provider* p) {
      return p->registration == registration_handle;
    });
    if (it == r.providers.end()) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return ERROR_INVALID_HANDLE;
    }
    provider = *it;
    r.providers.erase(it);
  }
  // Once the system has unregistered, its control callback no longer runs for the provider.
  ::UnregisterTraceGuids(provider->system_registration);
  delete provider;
  return ERROR_SUCCESS;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
  if (buffer == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<const EnableRecord*>(buffer)->logger;
}

uint8_t GetTraceEnableLevel(TRACEHANDLE logger) {
  if (SinkOfLogger(logger) != 0) return static_cast<uint8_t>((logger >> 48) & 0xFF);
  return logger != 0 ? ::GetTraceEnableLevel(logger) : 0;
}

uint32_t GetTraceEnableFlags(TRACEHANDLE logger) {
  if (SinkOfLogger(logger) != 0) return static_cast<uint32_t>(logger & 0xFFFFFFFF);
  return logger != 0 ? ::GetTraceEnableFlags(logger) : 0;
}

uint32_t TraceMessage(TRACEHANDLE logger, uint32_t message_flags, const Guid* message_guid,
                      uint16_t message_number, const TraceArgument* arguments, size_t count) {
  if (SinkOfLogger(logger) != 0) {
    if (!DeliverToSink(logger, message_flags, message_guid, message_number, arguments, count))
      return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
  }
  if (logger == 0) return ERROR_INVALID_HANDLE;
  static constexpr auto kSenders = MakeSenders(std::make_index_sequence<kMaxSystemArguments + 1>());
  if (count > kMaxSystemArguments) return ERROR_INVALID_PARAMETER;
  return kSenders[count](logger, message_flags, message_guid, message_number, arguments);
}

}  // namespace platform
