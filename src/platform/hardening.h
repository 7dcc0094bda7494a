// Process mitigation policies: each policy is applied through the Linux facility that does the
// same job, where one exists, and then the call succeeds; where none exists the call fails with
// ERROR_NOT_SUPPORTED, so the caller can report the policy as refused. A policy is never reported
// as applied while some thread of the process runs without it. The table of policies and
// facilities is in docs/platform.md.
//
// Policies last for the life of the process and cannot be undone. Any thread may call; the
// calls are meant for the start of the process. A failure changes nothing, with one exception:
// the signature policy has two parts, the module loader's checks (every load a signed load) and
// the supervision of every new executable mapping of the process (a seccomp filter; see
// docs/signing.md). Where the kernel refuses the second, the first stays in force and the call
// fails with the kernel's error: the policy does not hold process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// Policy numbers (the platform's PROCESS_MITIGATION_POLICY values).
inline constexpr uint32_t ProcessDEPPolicy = 0;
inline constexpr uint32_t ProcessASLRPolicy = 1;
inline constexpr uint32_t ProcessDynamicCodePolicy = 2;
inline constexpr uint32_t ProcessStrictHandleCheckPolicy = 3;
inline constexpr uint32_t ProcessSystemCallDisablePolicy = 4;
inline constexpr uint32_t ProcessMitigationOptionsMask = 5;
inline constexpr uint32_t ProcessExtensionPointDisablePolicy = 6;
inline constexpr uint32_t ProcessControlFlowGuardPolicy = 7;
inline constexpr uint32_t ProcessSignaturePolicy = 8;
inline constexpr uint32_t ProcessFontDisablePolicy = 9;
inline constexpr uint32_t ProcessImageLoadPolicy = 10;
inline constexpr uint32_t ProcessSideChannelIsolationPolicy = 14;
inline constexpr uint32_t ProcessUserShadowStackPolicy = 15;
inline constexpr uint32_t ProcessRedirectionTrustPolicy = 16;

// Flag bits of the policies that can be applied here.
inline constexpr uint32_t kDepEnable = 0x1;
inline constexpr uint32_t kDepDisableAtlThunkEmulation = 0x2;
inline constexpr uint32_t kAslrBottomUp = 0x1;
inline constexpr uint32_t kAslrForceRelocateImages = 0x2;
inline constexpr uint32_t kAslrHighEntropy = 0x4;
inline constexpr uint32_t kAslrDisallowStrippedImages = 0x8;
inline constexpr uint32_t kDynamicCodeProhibit = 0x1;
inline constexpr uint32_t kStrictHandleRaiseOnInvalid = 0x1;
inline constexpr uint32_t kStrictHandlePermanent = 0x2;
inline constexpr uint32_t kSignatureSignedOnly = 0x1;  // signed with a key of the trust store
inline constexpr uint32_t kSignatureOptIn = 0x4;

// Applies policy from its record: buffer holds length bytes, the policy's flags in the first
// u32 (length 8 for ProcessDEPPolicy, whose second u32 is the permanent flag and must be 0;
// 4 for the others). Returns nonzero when the policy is now in force for every thread of the
// process; otherwise 0 with the last error:
//   ERROR_NOT_SUPPORTED (50)      no facility here does the job of the policy or of one of its
//                                 flags, or the facility is missing or off on this system
//   ERROR_INVALID_PARAMETER (87)  buffer null, a length that is not the policy's, unknown flags
//   ERROR_ACCESS_DENIED (5)       the system refused the facility
// Fault injection: Service::SetProcessMitigationPolicy (before any effect).
Bool SetProcessMitigationPolicy(uint32_t policy, const void* buffer, size_t length);

// True where the system itself applies every policy (Windows); false where the backend maps
// each to a facility of the system, refusing those that have none (POSIX).
#if defined(_WIN32)
inline constexpr bool kSystemAppliesEveryPolicy = true;
#else
inline constexpr bool kSystemAppliesEveryPolicy = false;
#endif

// Called with the name of the file (or "anonymous memory") whenever the signature policy refuses
// an executable mapping, on the thread that decides, while the thread that asked waits. It must
// not load modules or map executable memory. Null (the default) reports nothing.
using RefusedMappingReporter = void (*)(const char* file);
void SetRefusedMappingReporter(RefusedMappingReporter reporter);

}  // namespace platform
