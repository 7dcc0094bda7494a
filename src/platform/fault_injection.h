// Test-only fault injection: makes the Nth call of a platform service fail with a chosen error,
// so that the host's failure paths can be driven for real. Off by default; while no fault is
// armed a service pays one relaxed load and one predictable branch.
//
// Arm, Disarm and FiredCount may be called from any thread; counting is per service, across all
// threads. Nothing here fails.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform::fault {

enum class Service : uint32_t {
  HeapAlloc,
  HeapReAlloc,
  VirtualLock,
  LoadLibrary,
  GetModuleInformation,
  CreateEvent,
  CreateFileMapping,
  MapViewOfSection,  // the armed error is the NTSTATUS returned
  DuplicateHandle,
  FindResource,
  LoadResource,
  LockResource,
  VerQueryValue,
  QueryInformationThread,  // the armed error is the NTSTATUS returned
  SetInformationThread,    // the armed error is the NTSTATUS returned
  WaitForObjects,          // WaitForSingleObject and WaitForMultipleObjects: WAIT_FAILED
  CompareString,
  HeapSetInformation,
  SetProcessMitigationPolicy,
  QuerySystemInformation,  // the armed error is the NTSTATUS returned
  GetEnvironmentVariable,
  SetEnvironmentVariable,
  ExecSupervisor,  // the seccomp filter of the signature policy: the kernel's refusal
  kCount,
};
static_assert(static_cast<uint32_t>(Service::kCount) <= 32, "one bit per service in g_armed");

// Fails the nth call (1 = the next one) of service with error; with persistent, that call and
// every later one fail until disarmed.
// Services whose calls return an NTSTATUS return the armed error as that status.
void Arm(Service service, uint32_t nth, uint32_t error, bool persistent = false);
void Disarm(Service service);
void DisarmAll();

// How many calls of service have been made to fail since it was last armed. Disarming keeps the
// figure, so a test may read it after the fault is gone; 0 for a service never armed.
uint32_t FiredCount(Service service);

namespace internal {
// Bit per armed service. Read by ShouldFail only: tests ask FiredCount whether a fault fired.
extern std::atomic<uint32_t> g_armed;
bool ShouldFailSlow(Service service, uint32_t* error);
}  // namespace internal

// True when this call of service must fail; *error receives the error to report.
inline bool ShouldFail(Service service, uint32_t* error) {
  if (internal::g_armed.load(std::memory_order_relaxed) == 0) [[likely]]
    return false;
  return internal::ShouldFailSlow(service, error);
}

}  // namespace platform::fault
