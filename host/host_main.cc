/*
 * Registers the trace provider, passes its trace points and returns a fixed success status.
 */
#include "host/host_main.h"

#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {

Status HostMain() {
  RegisterTraceProvider();
  RY_TRACE(HostHardened);

  Status result = StatusSuccess;

  if (TracingActive()) {
    // Must precede unregistering, while the provider is still registered.
    RY_TRACE(HostMainResult, static_cast<uint64_t>(result));
    UnregisterTraceProvider();
  }
  return result;
}

}  // namespace ry
