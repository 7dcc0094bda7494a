// Events and waits for plugins: unnamed events and waits on one or several of them with a
// time-out, as thin layers over the platform's event calls that add a uniform Status, the
// time-out rule below and the checks of counts and flags.
//
// Handles are the platform's own; nothing here keeps a record of them or any other state, and
// every function may be called from any thread at any time. Whether a wait consumes the signal
// depends on the event: an auto-reset event is reset by the wait it releases, a manual-reset
// event stays signalled.
//
// Time-outs are u64 milliseconds: every value from 0xFFFFFFFF up, kWaitForever among them, waits
// without a time-out, since a caller asking for more than 32 bits can hold must wait at least as
// long as the longest 32-bit wait (0x100000005 is no 5 ms wait); smaller values are milliseconds.
//
// A platform call that reports a failure always gives a failure Status: the platform's error in
// the Win32-error form, or StatusUnexpectedResult when the call left no error.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "platform/types.h"

namespace ry {

inline constexpr uint64_t kWaitForever = 0x7FFFFFFFFFFFFFFF;

// The platform time-out (milliseconds, INFINITE for none) of a u64 time-out.
inline constexpr uint32_t PlatformTimeout(uint64_t milliseconds) {
  return milliseconds >= platform::INFINITE ? platform::INFINITE
                                            : static_cast<uint32_t>(milliseconds);
}

// A new unnamed event: manual-reset when auto_reset is 0, auto-reset otherwise; signalled when
// the low 8 bits of initially_signalled are not 0. context is ignored. *out receives the handle,
// or null on failure (the platform's error as a Status). A null out is refused with
// StatusInvalidArgument and makes no event.
[[nodiscard]] Status CreateSyncEvent(void* context, platform::Handle* out, uint32_t auto_reset,
                                     uint32_t initially_signalled);

// CloseHandle, SetEvent and ResetEvent, their results unchanged (nonzero on success).
platform::Bool CloseSyncEvent(platform::Handle event);
platform::Bool SetSyncEvent(platform::Handle event);
platform::Bool ResetSyncEvent(platform::Handle event);

// 1 when the event is signalled; 0 when it is not, or when its state cannot be read (an invalid
// or closed handle): the two cannot be told apart.
uint32_t IsSyncEventSet(platform::Handle event);

// Waits for the event. flag must be 0 or 1 (both wait the same way); any other value is
// StatusInvalidArgument with no wait. 0 when the event was signalled, StatusTimeout, or the
// platform's failure.
[[nodiscard]] Status WaitForSyncEvent(platform::Handle event, uint32_t flag, uint64_t timeout);

// Waits for any of count events (1 to 64). *out_index is set to 0 first, then to the lowest index
// among the signalled events; only that event is consumed. flag as above. StatusInvalidArgument
// for a bad flag or count (or null handles or out_index), StatusTimeout, or the platform's
// failure; *out_index is 0 after every failure.
[[nodiscard]] Status WaitForAnySyncEvent(const platform::Handle* handles, uint32_t count,
                                         uint32_t flag, uint32_t* out_index, uint64_t timeout);

}  // namespace ry
