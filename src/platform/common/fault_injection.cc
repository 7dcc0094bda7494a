/*
 * Makes chosen platform calls fail on demand, from one plan per service and a bitmask of the
 * services that are armed. Arm fills a plan under the lock and then sets its bit; ShouldFailSlow
 * tests the bit, takes the lock and counts the plan down to the failing call. The bit only spares
 * unarmed services the lock: the plan decides.
 */
#include "platform/fault_injection.h"

#include "platform/common/annotated_mutex.h"

namespace platform::fault {
namespace internal {

std::atomic<uint32_t> g_armed{0};

namespace {
struct Plan {
  uint32_t remaining = 0;  // calls left before the failing one (1 = the next call fails)
  uint32_t error = 0;
  bool persistent = false;
  uint32_t fired = 0;  // calls failed since the last Arm
};
locks::Mutex g_mutex;
Plan g_plans[static_cast<uint32_t>(Service::kCount)] RY_GUARDED_BY(g_mutex);
}  // namespace

bool ShouldFailSlow(Service service, uint32_t* error) {
  uint32_t bit = 1u << static_cast<uint32_t>(service);
  if ((g_armed.load(std::memory_order_acquire) & bit) == 0) return false;
  locks::MutexLock<locks::Mutex> lock(&g_mutex);
  Plan& plan = g_plans[static_cast<uint32_t>(service)];
  // Another thread may have spent or disarmed the plan between the bit test and the lock.
  if (plan.remaining == 0) return false;
  // Armed with nth 3, two calls pass (3 to 2, 2 to 1) and the third fails.
  if (plan.remaining > 1) {
    --plan.remaining;
    return false;
  }
  *error = plan.error;
  ++plan.fired;
  if (!plan.persistent) {
    plan.remaining = 0;
    g_armed.fetch_and(~bit, std::memory_order_release);
  }
  return true;
}

}  // namespace internal

void Arm(Service service, uint32_t nth, uint32_t error, bool persistent) {
  locks::MutexLock<locks::Mutex> lock(&internal::g_mutex);
  internal::Plan& plan = internal::g_plans[static_cast<uint32_t>(service)];
  plan.remaining = nth == 0 ? 1 : nth;
  plan.error = error;
  plan.persistent = persistent;
  plan.fired = 0;
  internal::g_armed.fetch_or(1u << static_cast<uint32_t>(service), std::memory_order_release);
}

void Disarm(Service service) {
  locks::MutexLock<locks::Mutex> lock(&internal::g_mutex);
  internal::Plan& plan = internal::g_plans[static_cast<uint32_t>(service)];
  // The count outlives the plan, so FiredCount still answers after disarming.
  const uint32_t fired = plan.fired;
  plan = {};
  plan.fired = fired;
  internal::g_armed.fetch_and(~(1u << static_cast<uint32_t>(service)), std::memory_order_release);
}

void DisarmAll() {
  for (uint32_t s = 0; s < static_cast<uint32_t>(Service::kCount); ++s)
    Disarm(static_cast<Service>(s));
}

uint32_t FiredCount(Service service) {
  locks::MutexLock<locks::Mutex> lock(&internal::g_mutex);
  return internal::g_plans[static_cast<uint32_t>(service)].fired;
}

}  // namespace platform::fault
