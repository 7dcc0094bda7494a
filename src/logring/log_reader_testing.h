// Seams in the log reader's drain, for tests only.
#pragma once

#include <atomic>
#include <cstdint>

namespace ry::internal {

// When set, ReadLogRecords calls it with the Logger's body after the drain's last look at the
// ring and before it clears the busy flag, the window in which a writer's commit sends no signal.
// Null outside tests.
extern std::atomic<void (*)(void* body)> g_before_busy_clear;
// When set, the drain calls it with the entry's payload in the ring right after taking its one
// private copy, so tests can change the ring under the reader. Null outside tests.
extern std::atomic<void (*)(const void* payload, uint32_t size)> g_after_payload_copy;

// When set, a lingering wait calls it with the Logger's body before each look at the ring, with
// the busy flag held. Null outside tests.
extern std::atomic<void (*)(void* body)> g_during_linger;

}  // namespace ry::internal
