#include "host/hardening.h"

#include <cstring>

#include "loader/module_loader.h"
#include "platform/code_integrity.h"
#include "platform/errors.h"
#include "platform/hardening.h"
#include "platform/memory.h"
#include "trace/trace_point.h"

namespace ry {

const MitigationRow kMitigationTable[11] = {
    {"DEPPolicy", platform::ProcessDEPPolicy, 0x3, 8},
    {"ASLRPolicy", platform::ProcessASLRPolicy, 0xF, 4},
    {"StrictHandleCheckPolicy", platform::ProcessStrictHandleCheckPolicy, 0x3, 4},
    {"ExtensionPointDisablePolicy", platform::ProcessExtensionPointDisablePolicy, 0x1, 4},
    {"ControlFlowGuardPolicy", platform::ProcessControlFlowGuardPolicy, 0x7, 4},
    {"DynamicCodePolicy", platform::ProcessDynamicCodePolicy, 0x1, 4},
    {"FontDisablePolicy", platform::ProcessFontDisablePolicy, 0x1, 4},
    {"ImageLoadPolicy", platform::ProcessImageLoadPolicy, 0x7, 4},
    {"SideChannelIsolationPolicy", platform::ProcessSideChannelIsolationPolicy, 0x1F, 4},
    {"UserShadowStackPolicy", platform::ProcessUserShadowStackPolicy, 0x175, 4},
    {"RedirectionTrustPolicy", platform::ProcessRedirectionTrustPolicy, 0x1, 4},
};

const MitigationRow kSignaturePolicyRow = {"SignaturePolicy", platform::ProcessSignaturePolicy, 0x5,
                                           4};

namespace {

// Applies one row; the last error on failure.
bool Apply(const MitigationRow& row, uint32_t* error) {
  uint8_t buffer[8];
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, &row.value, sizeof row.value);
  if (platform::SetProcessMitigationPolicy(row.policy, buffer, row.size)) return true;
  *error = platform::GetLastError();
  return false;
}

}  // namespace

void HardenProcess() {
  if (platform::HeapSetInformation(nullptr, platform::HeapEnableTerminationOnCorruption, nullptr,
                                   0))
    RY_TRACE(ProcessHeapTerminationApplied);
  else
    RY_TRACE(ProcessHeapTerminationRefused, platform::GetLastError());

  for (const MitigationRow& row : kMitigationTable) {
    uint32_t error = 0;
    if (Apply(row, &error))
      RY_TRACE(ProcessPolicyApplied, row.name);
    else
      RY_TRACE(ProcessPolicyRefused, row.name, error);
  }

  platform::SYSTEM_CODEINTEGRITY_INFORMATION info;
  info.Length = sizeof info;
  info.CodeIntegrityOptions = 0;
  platform::NTSTATUS s = platform::NtQuerySystemInformation(
      platform::SystemCodeIntegrityInformation, &info, sizeof info, nullptr);
  if (s < 0) {
    RY_TRACE(CodeIntegrityQueryFailed, static_cast<uint32_t>(s));
    RY_TRACE(ProcessCodeIntegrityQueryFailed, static_cast<uint64_t>(static_cast<int64_t>(s)));
  } else if ((info.CodeIntegrityOptions & platform::CODEINTEGRITY_OPTION_TESTSIGN) != 0) {
    RY_TRACE(ProcessTestSigning);
    return;
  }

  uint32_t error = 0;
  platform::SetRefusedMappingReporter(ReportRefusedMapping);
  if (Apply(kSignaturePolicyRow, &error))
    RY_TRACE(ProcessSignaturePolicyApplied, kSignaturePolicyRow.name);
  else
    RY_TRACE(ProcessSignaturePolicyRefused, kSignaturePolicyRow.name, error);
}

}  // namespace ry
