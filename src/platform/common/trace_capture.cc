// The in-process capture controller.

#include <atomic>
#include <cstring>

#include "platform/common/trace_registry.h"
#include "platform/process.h"
#include "platform/trace_capture.h"

namespace platform {
namespace {

using namespace trace_internal;

// Collects this process's trace messages in memory for one TraceCapture at a time, through a
// static link that is both sink and controller. The constructor attaches the link, then enables
// the providers of the control GUID; their messages arrive through Deliver, and Record copies them
// into messages_. Providers that register later are enabled with the logger handle the link keeps.
class CaptureLink final : public TraceSink, public TraceController {
 public:
  TraceCapture* capture = nullptr;
  Guid control_guid{};
  std::atomic<TRACEHANDLE> logger{0};

  void Deliver(uint32_t flags, const Guid* guid, uint16_t number, const TraceArgument* args,
               size_t count) override {
    capture->Record(flags, guid, number, args, count);
  }
  void OnProviderRegistered(uint64_t registration, const Guid& guid) override
      RY_REQUIRES(RegistryLock()) {
    // The registry lock is already held here, so EnableProviders, which takes it itself, cannot be
    // used.
    if (guid == control_guid && logger != 0) EnableProviderLocked(registration, logger);
  }
};

// One capture at a time; its link lives as long as the process so handles stay decodable.
CaptureLink g_link;
int g_sink = 0;

}  // namespace

TraceCapture::TraceCapture(const Guid& control_guid, uint8_t level, uint32_t flags)
    : control_guid_(control_guid), logger_(0) {
  if (g_link.capture != nullptr) FastFail(FAST_FAIL_INVALID_ARG);  // one capture at a time
  g_link.capture = this;
  g_link.control_guid = control_guid;
  if (g_sink == 0) g_sink = AttachSink(&g_link);
  AddController(&g_link);
  Enable(level, flags);
}

TraceCapture::~TraceCapture() {
  Disable();
  RemoveController(&g_link);
  // Returns once no Deliver is in flight; only then can the capture pointer, which Deliver uses
  // unchecked, be cleared.
  DetachSink(g_sink);
  g_sink = 0;
  g_link.capture = nullptr;
}

void TraceCapture::Enable(uint8_t level, uint32_t flags) {
  logger_ = MakeLoggerHandle(g_sink, level, flags);
  // Stored before the providers are called, so that one registering meanwhile is enabled through
  // OnProviderRegistered instead of being missed.
  g_link.logger = logger_;
  EnableProviders(control_guid_, logger_);
}

void TraceCapture::Disable() {
  logger_ = 0;
  g_link.logger = 0;
  EnableProviders(control_guid_, 0);
}

uint32_t TraceCapture::SendRequest(uint32_t request_code) {
  return SendRequestToProviders(control_guid_, request_code);
}

std::vector<CapturedMessage> TraceCapture::Messages() const {
  locks::MutexLock<locks::Mutex> lock(&mutex_);
  return messages_;
}

void TraceCapture::Clear() {
  locks::MutexLock<locks::Mutex> lock(&mutex_);
  messages_.clear();
}

void TraceCapture::Record(uint32_t flags, const Guid* guid, uint16_t number,
                          const TraceArgument* args, size_t count) {
  CapturedMessage m;
  m.guid = *guid;
  m.number = number;
  m.flags = flags;
  for (size_t i = 0; i < count; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(args[i].data);
    m.arguments.emplace_back(bytes, bytes + args[i].size);
  }
  // Taken after the arguments are copied, so the lock covers only the append; messages stand in
  // the order their threads got it.
  locks::MutexLock<locks::Mutex> lock(&mutex_);
  messages_.push_back(std::move(m));
}

}  // namespace platform
