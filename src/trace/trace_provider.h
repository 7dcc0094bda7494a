// The host's trace provider: one control block, registered under the host's control GUID, whose
// level, flags and logger handle the platform's control callback keeps current.
//
// Threads: RegisterTraceProvider and UnregisterTraceProvider run once each, on the main thread.
// TraceControlCallback runs on a platform thread. The block's fields are written by the callback
// and read by trace points on any thread without a lock, through relaxed atomic accesses; a trace
// point may act on a setting a moment old, which only decides whether one message is sent.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/tracing.h"
#include "platform/types.h"
#include "trace/control_guid.h"

namespace ry {

struct TraceControlBlock {
  TraceControlBlock* next;
  uint64_t registration_handle;  // 0 when not registered
  // The controller's logger, 0 while disabled. With options bit 1 set and this not 0, the address
  // of another block that receives the settings.
  uint64_t logger_handle;
  uint8_t flags_length;  // number of 32-bit flag words (1)
  uint8_t level;         // 0 while disabled
  uint16_t options;
  uint32_t enable_flags;
  const platform::Guid* control_guid;
};
static_assert(sizeof(TraceControlBlock) == 40);
static_assert(offsetof(TraceControlBlock, registration_handle) == 8);
static_assert(offsetof(TraceControlBlock, logger_handle) == 16);
static_assert(offsetof(TraceControlBlock, flags_length) == 24);
static_assert(offsetof(TraceControlBlock, level) == 25);
static_assert(offsetof(TraceControlBlock, options) == 26);
static_assert(offsetof(TraceControlBlock, enable_flags) == 28);
static_assert(offsetof(TraceControlBlock, control_guid) == 32);

// The first registered block, or its own address (the sentinel) while none is registered.
extern void* ProviderList;

// The host's one control block.
extern TraceControlBlock g_host_trace_block;

inline bool TracingActive() {
  return std::atomic_ref<void*>(ProviderList).load(std::memory_order_relaxed) != &ProviderList;
}

void RegisterTraceProvider();
void UnregisterTraceProvider();
uint32_t TraceControlCallback(uint32_t request_code, void* context, uint32_t* buffer_size,
                              void* buffer);

}  // namespace ry
