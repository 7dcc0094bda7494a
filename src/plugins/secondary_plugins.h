// Secondary plugins: up to 16 plugins from SecondaryPluginTable ("rybus", "rycomms"), named by
// "--plug" options, that the main plugin loads and unloads through the host operation table.
//
// SecondaryPlugins owns the reference LoadPlugin returned for each entry; only the main plugin
// may call these operations, from one thread at a time, so the table has no lock. The load
// callback and every plugin entry call run on the caller's thread with no host lock held; they
// may call these operations again (a nested load appends behind the outer one's entries, and the
// outer load checks the table's room again before it appends).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "plugin-api/ry_plugin.h"
#include "plugins/plugin.h"
#include "plugins/plugin_driver.h"

namespace ry {

inline constexpr uint32_t kSecondaryPluginTableRows = 2;
extern const PluginTableRow SecondaryPluginTable[kSecondaryPluginTableRows];

inline constexpr uint32_t kMaxSecondaryPlugins = 16;

struct SecondaryPluginSet {
  PluginObject* plugins[kMaxSecondaryPlugins];  // in order of loading
  uint32_t count;
};
extern SecondaryPluginSet SecondaryPlugins;

using PluginLoadCallback = RyPluginLoadCallback;

// Loads the plugin named after each "--plug" of args[0 .. count - 1], in order, calling callback
// (when not null) with each load's status and plugin (null when it failed) and context. Returns
// 0 or the last load's non-failure status. Failures: StatusNotPermitted when caller is not the
// main plugin (nothing done); StatusInvalidArgument ("--plug" last, or a name not in the table),
// StatusOutOfRange (16 already loaded), StatusOutOfMemory or a load's status: then every
// secondary plugin, also those of earlier calls, is unloaded.
[[nodiscard]] Status LoadSecondaryPlugins(PluginObject* caller, uint32_t count,
                                          StringObject* const* args, PluginLoadCallback callback,
                                          uintptr_t context);

// Unloads every secondary plugin, the last loaded first. StatusNotPermitted when caller is not
// the main plugin.
[[nodiscard]] Status UnloadSecondaryPlugins(PluginObject* caller);

// True when plugin is the main plugin or one of the secondary plugins: the host owns its
// reference.
bool IsHostOwnedPlugin(PluginObject* plugin);

}  // namespace ry
