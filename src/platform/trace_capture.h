// In-process trace controller for tests: enables a provider through its registered control
// callback and records every message sent to it (GUID, number, raw argument bytes).
//
// A capture may be started before the provider registers; it then enables the provider during
// RegisterTraceGuidsW, as a running session would. At most one capture is active at a time.
// The capture itself is thread-safe: messages may arrive from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/common/annotated_mutex.h"
#include "platform/thread_annotations.h"
#include "platform/tracing.h"
#include "platform/types.h"

namespace platform {

struct CapturedMessage {
  Guid guid;
  uint16_t number;
  uint32_t flags;
  std::vector<std::vector<uint8_t>> arguments;
};

class TraceCapture {
 public:
  // Starts capturing for control_guid: enables every registered provider of that GUID at
  // level and flags, and those that register later, until Stop or destruction.
  TraceCapture(const Guid& control_guid, uint8_t level, uint32_t flags);
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Changes level and flags; enabled providers get a new enable request.
  void Enable(uint8_t level, uint32_t flags);
  // Sends the disable request; messages sent afterwards are not recorded.
  void Disable();

  // Calls the control callback of the provider with an arbitrary request code and returns its
  // result (for testing the callback's handling of unknown requests).
  uint32_t SendRequest(uint32_t request_code);

  TRACEHANDLE logger() const { return logger_; }
  std::vector<CapturedMessage> Messages() const;
  void Clear();

  // Internal: called by TraceMessage for this capture's logger handle.
  void Record(uint32_t flags, const Guid* guid, uint16_t number, const TraceArgument* args,
              size_t count);

 private:
  Guid control_guid_;
  TRACEHANDLE logger_;
  mutable locks::Mutex mutex_;
  std::vector<CapturedMessage> messages_ RY_GUARDED_BY(mutex_);
};

}  // namespace platform
