// Event tracing: provider registration, enable state and message delivery.
//
// A provider registers a control GUID with a control callback. Controllers (trace sessions in
// other processes, or the in-process capture of trace_capture.h) enable it by calling the callback
// with request WMI_ENABLE_EVENTS and an opaque enable record, from which the provider reads the
// logger handle, level and flags; WMI_DISABLE_EVENTS turns it off. TraceMessage sends one message
// to the controller that owns the logger handle and never blocks: what cannot be sent is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

using TRACEHANDLE = uint64_t;

inline constexpr uint32_t WMI_ENABLE_EVENTS = 4;
inline constexpr uint32_t WMI_DISABLE_EVENTS = 5;

inline constexpr uint32_t TRACE_MESSAGE_SEQUENCE = 0x1;
inline constexpr uint32_t TRACE_MESSAGE_GUID = 0x2;
inline constexpr uint32_t TRACE_MESSAGE_TIMESTAMP = 0x8;
inline constexpr uint32_t TRACE_MESSAGE_SYSTEMINFO = 0x20;

// Control callback: (request code, context, in/out buffer size, buffer) -> Win32 error.
using WMIDPREQUEST = uint32_t (*)(uint32_t request_code, void* context, uint32_t* buffer_size,
                                  void* buffer);

struct TRACE_GUID_REGISTRATION {
  const Guid* guid;
  TRACEHANDLE reg_handle;
};

// Registers a provider. Controllers that already enable control_guid call the callback before
// this returns. Returns a Win32 error (0 on success) and the registration handle.
uint32_t RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const Guid* control_guid,
                             uint32_t guid_count, TRACE_GUID_REGISTRATION* guid_registrations,
                             const char16_t* mof_image_path, const char16_t* mof_resource_name,
                             TRACEHANDLE* registration_handle);

// Ends a registration; no callback runs for it afterwards (an invocation under way completes
// before this returns).
uint32_t UnregisterTraceGuids(TRACEHANDLE registration_handle);

// Read the enable record a controller passed to the control callback.
TRACEHANDLE GetTraceLoggerHandle(void* buffer);
uint8_t GetTraceEnableLevel(TRACEHANDLE logger);
uint32_t GetTraceEnableFlags(TRACEHANDLE logger);

// One message argument: its bytes.
struct TraceArgument {
  const void* data;
  size_t size;
};

// Sends one message to the controller that owns logger. Never blocks, never allocates on the
// caller's heap; a message that cannot be delivered at once is dropped and counted.
uint32_t TraceMessage(TRACEHANDLE logger, uint32_t message_flags, const Guid* message_guid,
                      uint16_t message_number, const TraceArgument* arguments, size_t count);

}  // namespace platform
