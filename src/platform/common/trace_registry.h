// Internal to the POSIX backend: the process's trace providers, the controllers that enable them,
// and the sinks that logger handles name.
//
// A logger handle encodes what the enable request carries, so reading it back needs no lookup:
//   bits 56-63  0xA5 (marks a handle made here)
//   bits 48-55  level
//   bits 40-47  generation of the sink slot: a handle outliving its sink never reaches the
//               sink attached to the same slot later
//   bits 32-39  sink index (1..kMaxSinks-1)
//   bits  0-31  enable flags
#pragma once

#include <cstdint>

#include "platform/common/annotated_mutex.h"
#include "platform/thread_annotations.h"
#include "platform/tracing.h"
#include "platform/types.h"

namespace platform::trace_internal {

inline constexpr int kMaxSinks = 256;

// The registry lock: guards the registered providers and the controllers. Control callbacks and
// OnProviderRegistered run under it.
locks::Mutex& RegistryLock();

// Where the messages of one logger handle go. Deliver runs on the thread at the trace point and
// must not block.
class TraceSink {
 public:
  virtual void Deliver(uint32_t flags, const Guid* guid, uint16_t number, const TraceArgument* args,
                       size_t count) = 0;

 protected:
  ~TraceSink() = default;
};

// A controller: told about providers of the GUIDs it enables as they register.
class TraceController {
 public:
  // May call EnableProviderLocked, nothing else of the registry.
  virtual void OnProviderRegistered(uint64_t registration, const Guid& control_guid)
      RY_REQUIRES(RegistryLock()) = 0;

 protected:
  ~TraceController() = default;
};

TRACEHANDLE MakeLoggerHandle(int sink, uint8_t level, uint32_t flags);
int SinkOfLogger(TRACEHANDLE logger);  // 0 when the handle was not made here

// Returns the sink index, or 0 when every slot is taken.
int AttachSink(TraceSink* sink);
// Removes the sink; returns once no delivery to it is in flight.
void DetachSink(int index);
// Delivers to the sink a logger names; false when there is none.
bool DeliverToSink(TRACEHANDLE logger, uint32_t flags, const Guid* guid, uint16_t number,
                   const TraceArgument* args, size_t count);

void AddController(TraceController* controller);
void RemoveController(TraceController* controller);

// Calls the control callback of every registered provider of control_guid with an enable request
// (logger != 0) or a disable request (logger == 0). Takes the registry lock itself.
void EnableProviders(const Guid& control_guid, TRACEHANDLE logger);
// The same for one registration, for OnProviderRegistered.
void EnableProviderLocked(uint64_t registration, TRACEHANDLE logger) RY_REQUIRES(RegistryLock());
// Sends a raw request code to every provider of control_guid; returns the last callback's result.
uint32_t SendRequestToProviders(const Guid& control_guid, uint32_t request_code);

// Installs the controller that connects this process's providers to trace sessions of other
// processes (trace_session_client.cc). Called once, by the first RegisterTraceGuidsW, before it
// takes the registry lock.
void InstallSessionClient();

}  // namespace platform::trace_internal
