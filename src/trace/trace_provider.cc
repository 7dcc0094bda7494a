/*
 * Connects the host's control block to the platform's event tracing. Registration puts the block
 * on ProviderList and hands it to the platform as the callback's context; the callback then writes
 * the controller's settings into it, where trace points read them. Unregistering gives the handles
 * back and then empties the list.
 */
#include "trace/trace_provider.h"

#include "platform/errors.h"

namespace ry {

// Pointing to itself means empty, so readers compare with this address and not with null.
void* ProviderList = &ProviderList;
TraceControlBlock g_host_trace_block;

namespace {

template <typename T>
void Store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace

void RegisterTraceProvider() {
  TraceControlBlock& b = g_host_trace_block;
  // The fields are reset before the platform learns of the block, since the callback may run as
  // soon as registration starts and a later reset would wipe its settings. Level and flags of 0
  // keep Enabled false until then.
  b.next = nullptr;
  b.registration_handle = 0;
  Store<uint64_t>(b.logger_handle, 0);
  b.flags_length = 1;
  Store<uint8_t>(b.level, 0);
  b.options = 0;
  Store<uint32_t>(b.enable_flags, 0);
  b.control_guid = &kHostControlGuid;
  std::atomic_ref<void*>(ProviderList).store(&b, std::memory_order_release);

  for (TraceControlBlock* block = &b; block != nullptr; block = block->next) {
    platform::TRACE_GUID_REGISTRATION registration = {block->control_guid, 0};
    // A failed registration leaves the handle 0: the provider is simply never enabled.
    platform::RegisterTraceGuidsW(TraceControlCallback, block, block->control_guid, 1,
                                  &registration, nullptr, nullptr, &block->registration_handle);
  }
}

void UnregisterTraceProvider() {
  void* head = std::atomic_ref<void*>(ProviderList).load(std::memory_order_acquire);
  if (head == &ProviderList) return;
  for (auto* block = static_cast<TraceControlBlock*>(head); block != nullptr; block = block->next) {
    // A handle of 0 means the registration failed, so there is nothing to give back.
    if (block->registration_handle != 0) {
      platform::UnregisterTraceGuids(block->registration_handle);
      block->registration_handle = 0;
    }
  }
  std::atomic_ref<void*>(ProviderList).store(&ProviderList, std::memory_order_release);
}

uint32_t TraceControlCallback(uint32_t request_code, void* context, uint32_t* buffer_size,
                              void* buffer) {
  // No data is returned through the buffer, whatever the request.
  if (buffer_size != nullptr) *buffer_size = 0;
  uint64_t logger;
  uint8_t level;
  uint32_t flags;
  if (request_code == platform::WMI_ENABLE_EVENTS) {
    // The level and flags are looked up by the logger handle, so it must be fetched first.
    logger = platform::GetTraceLoggerHandle(buffer);
    level = platform::GetTraceEnableLevel(logger);
    flags = platform::GetTraceEnableFlags(logger);
  } else if (request_code == platform::WMI_DISABLE_EVENTS) {
    logger = 0;
    level = 0;
    flags = 0;
  } else {
    // Returns before the first store, so an unknown request leaves the settings unchanged.
    return platform::ERROR_INVALID_PARAMETER;
  }
  auto* target = static_cast<TraceControlBlock*>(context);
  uint64_t redirect =
      std::atomic_ref<uint64_t>(target->logger_handle).load(std::memory_order_relaxed);
  // RegisterTraceProvider sets options to 0, which makes a block keep its own settings.
  if ((target->options & 0x2) != 0 && redirect != 0)
    target = reinterpret_cast<TraceControlBlock*>(redirect);
  // Flags first: a trace point that sees the new level also sees flags at least as new.
  Store<uint32_t>(target->enable_flags, flags);
  Store<uint64_t>(target->logger_handle, logger);
  // A level of 4 lets Error (2) to Information (4) through and holds back Verbose (5), provided
  // flag bit 0 is set.
  Store<uint8_t>(target->level, level);
  return platform::ERROR_SUCCESS;
}

}  // namespace ry
