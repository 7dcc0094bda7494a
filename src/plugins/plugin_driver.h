// The plugin driver: what the host does with a run that is not a version report. It registers
// the types "Logger", "Plugin" and "PluginInterface", chooses the main plugin named by the last
// "--main" from MainPluginTable, loads it from the executable's own folder, calls the Run of its
// run interface with the host's arguments and unloads it again. Secondary plugins are the main
// plugin's business (secondary_plugins.h).
//
// Runs once, on the host's main thread; the globals below are written only there, before any
// plugin runs (MainPlugin right after its load), and read by any thread afterwards.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "logring/logger.h"
#include "plugins/plugin.h"
#include "strings/string_object.h"

namespace ry {

// A plugin name and the file of its module, both UTF-16 (lengths in bytes).
struct PluginTableRow {
  StringSpan name;
  StringSpan file;
};

// "rycon", "ryscm", "ryservletloader", searched in this order.
inline constexpr uint32_t kMainPluginTableRows = 3;
extern const PluginTableRow MainPluginTable[kMainPluginTableRows];

// The main plugin's Plugin object body; null until it is loaded. Kept after its unloading.
extern PluginObject* MainPlugin;

// The "Logger" type (g_logger_type, logring/logger.h) is registered by the driver too.

// Runs the main plugin named on the command line (argv: argc "StringUTF16" objects, owned by the
// caller and valid until the driver returns). The result is Run's status; otherwise the failure of
// registering a type, StatusInvalidArgument (no "--main", "--main" last, or a name not in the
// table), StatusOutOfMemory (the name object), the module path's or LoadPlugin's status, or
// StatusNotRegistered when the main plugin registered no usable run interface (at least 40 bytes
// with a non-null Run). A main plugin that was loaded is always unloaded before the driver
// returns, and the driver's references on the three types are dropped.
[[nodiscard]] Status PluginDriver(uint32_t argc, StringObject* const* argv);

// The executable's folder, a separator and file (UTF-16), as a new "StringUTF16" object under tag
// "SA04" in *out. On failure *out is null: StatusOverflow, StatusNotFound (the image path holds
// no separator), or the builder's status.
[[nodiscard]] Status BuildModulePath(const StringSpan* file, StringObject** out);

// The driver's type registrations (steps it runs before choosing a plugin), for the driver and
// for tests that load plugins without it. RegisterPluginTypes stops at the first failure and
// leaves the globals of the types it could not register null; ReleasePluginTypes drops the
// driver's references (the type table keeps the types until the runtime teardown).
[[nodiscard]] Status RegisterPluginTypes(uint32_t argc, StringObject* const* argv);
void ReleasePluginTypes();

}  // namespace ry
