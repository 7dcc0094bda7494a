// Mitigation policies are the system's: each record the host builds is the system's record of
// that policy (a 32-bit flags word whose bits the platform names), passed through as it is.

#include "platform/hardening.h"

#include "platform/win32/native_calls.h"

namespace platform {

static_assert(ProcessDEPPolicy == ::ProcessDEPPolicy);
static_assert(ProcessASLRPolicy == ::ProcessASLRPolicy);
static_assert(ProcessDynamicCodePolicy == ::ProcessDynamicCodePolicy);
static_assert(ProcessStrictHandleCheckPolicy == ::ProcessStrictHandleCheckPolicy);
static_assert(ProcessSystemCallDisablePolicy == ::ProcessSystemCallDisablePolicy);
static_assert(ProcessMitigationOptionsMask == ::ProcessMitigationOptionsMask);
static_assert(ProcessExtensionPointDisablePolicy == ::ProcessExtensionPointDisablePolicy);
static_assert(ProcessControlFlowGuardPolicy == ::ProcessControlFlowGuardPolicy);
static_assert(ProcessSignaturePolicy == ::ProcessSignaturePolicy);
static_assert(ProcessFontDisablePolicy == ::ProcessFontDisablePolicy);
static_assert(ProcessImageLoadPolicy == ::ProcessImageLoadPolicy);

Bool SetProcessMitigationPolicy(uint32_t policy, const void* buffer, size_t length) {
  if (win32::InjectedFailure(fault::Service::SetProcessMitigationPolicy)) return 0;
  return ::SetProcessMitigationPolicy(static_cast<PROCESS_MITIGATION_POLICY>(policy),
                                      const_cast<void*>(buffer), length);
}

// The system's signature policy refuses unsigned images itself, in the kernel's image loader, and
// reports nothing to the process: there is no refusal to pass on.
void SetRefusedMappingReporter(RefusedMappingReporter) {}

}  // namespace platform
