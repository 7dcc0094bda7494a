// The host's event-tracing control GUID: the one GUID a trace controller enables to hear ryhost,
// and the one the host registers its provider under. A constant; any thread.
#pragma once

#include "platform/types.h"

namespace ry {

// {BA6F61F9-7656-487E-848E-BAECFB6303D2}
inline constexpr platform::Guid kHostControlGuid = {
    0xBA6F61F9, 0x7656, 0x487E, {0x84, 0x8E, 0xBA, 0xEC, 0xFB, 0x63, 0x03, 0xD2}};

}  // namespace ry
