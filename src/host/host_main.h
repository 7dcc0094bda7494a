// The host's main sequence.
#pragma once

#include "base/status.h"

namespace ry {

// Runs every start-up step in order, the version report or the plugins, and the teardown.
// Called once, by the entry point, on the process's first thread.
[[nodiscard]] Status HostMain();

}  // namespace ry
