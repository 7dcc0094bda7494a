// Plugin objects: one per loaded plugin module. The body (RyPluginObject) is what the plugin sees,
// its identity and the address of the host operation table; the "Plugin" type's prefix area holds
// the host's private record of the module (PluginPrefix).
//
// Ownership: LoadPlugin hands its caller the creation reference, which UnloadPlugin consumes.
// Every interface a plugin registered holds one more reference on it, so a plugin whose interface
// somebody still holds outlives its unloading; its final entry call (reason 3) comes with the last
// reference. A module once mapped stays mapped.
//
// States of a Plugin object (PluginState, changed only under the PluginList lock):
//   created  -> linked (loading: on the PluginList, reason 1 running)
//   loading  -> loaded (reason 1 succeeded)   or  unloaded (reason 1 failed)
//   loaded   -> unloaded (UnloadPlugin)
// Only a loaded plugin can be unloaded; any other UnloadPlugin is refused and touches nothing.
// Once a plugin's interfaces are dropped (unload, failed load, destruction) it accepts no new
// registration, so its reference count can only fall.
//
// Threads: any thread may load, unload and look up plugins at the same time. The PluginList lock
// is held only to link or unlink one entry or to walk the list; no plugin code runs under a host
// lock. A failure of LoadPlugin leaves nothing of the plugin on the list and *out null.
#pragma once

#include <cstdint>

#include "base/intrusive_list.h"
#include "base/status.h"
#include "platform/thread_annotations.h"
#include "platform/types.h"
#include "plugin-api/ry_plugin.h"
#include "runtime/alloc_tag.h"
#include "runtime/object_header.h"
#include "runtime/rw_lock.h"
#include "runtime/type_table.h"
#include "strings/string_object.h"

namespace ry {

using PluginObject = RyPluginObject;
using PluginEntryFunction = RySaPluginEntry;
using PluginStartInfo = RyPluginStartInfo;

inline constexpr uint32_t kEntryLoad = RY_ENTRY_LOAD;
inline constexpr uint32_t kEntryUnload = RY_ENTRY_UNLOAD;
inline constexpr uint32_t kEntryFinalRelease = RY_ENTRY_FINAL_RELEASE;

enum PluginState : uint32_t {
  kPluginCreated = 0,
  kPluginLoading = 1,
  kPluginLoaded = 2,
  kPluginUnloaded = 3,
};

// The loaded plugins, in the order their modules were found to export SaPluginEntry. The list
// holds no reference.
struct PluginList {
  RwLock lock;
  ListLink head RY_GUARDED_BY(lock);
};
extern PluginList g_plugin_list;

// The prefix area of every Plugin object (the "Plugin" type's prefix size is 112).
struct PluginPrefix {
  ListLink link;              // place in the PluginList; first, so a link names its prefix
  StringObject* name;         // "StringUTF8", owned
  StringObject* version;      // "StringUTF8", owned
  StringObject* module_path;  // "StringUTF16", owned; what the module was loaded from
  platform::HMODULE module;   // never freed
  uint64_t image_size;        // bytes of the module's image
  PluginEntryFunction entry;  // SaPluginEntry, or null until found
  RwLock interface_lock;      // guards interfaces and interfaces_closed
  // Head of the InterfacePrefix links, in registration order.
  ListLink interfaces RY_GUARDED_BY(interface_lock);
  uint32_t state RY_GUARDED_BY(g_plugin_list.lock);         // PluginState
  uint8_t interfaces_closed RY_GUARDED_BY(interface_lock);  // 1 once the interfaces are dropped
  uint8_t host_owned;  // 1 for the main and the secondary plugins (atomic)
  uint16_t reserved;
};
static_assert(sizeof(PluginPrefix) == 112);
static_assert(offsetof(PluginPrefix, link) == 0);
static_assert(offsetof(PluginPrefix, interface_lock) == 64);
static_assert(offsetof(PluginPrefix, interfaces) == 88);

inline constexpr uint32_t kPluginPrefixSize = 112;
inline constexpr uint64_t kPluginBodySize = sizeof(PluginObject);

// The "Plugin" type, registered by the plugin driver; null before.
extern TypeObject* g_plugin_type;

// The arguments every plugin's reason-1 call receives, stored by the plugin driver.
void SetPluginStartArguments(uint32_t argc, StringObject* const* argv);

// The prefix of a Plugin object body (header checks: fast-fail 50 and 8).
PluginPrefix* PluginPrefixOf(PluginObject* plugin);

// True when body is an object of the "Plugin" type; otherwise traces the type index it has.
// A damaged header ends the process (fast-fail 50).
bool IsPluginObject(void* body);

// The Plugin body of a PluginList entry.
PluginObject* PluginOfLink(ListLink* link);

// Loads the module at path (a UTF-16 string object; a path holding ".." is refused before
// anything is created), creates its Plugin object under tag "SA02", puts it on the PluginList and
// calls SaPluginEntry with reason 1. On success *out receives the body (the caller owns the
// creation reference) and the result is the entry's non-failure status; the log line "Loaded
// %ls plugin (%hs)" is written. On failure *out is null, the failure log line is written and the
// result is StatusInvalidName, the creation's or the name conversion's status, StatusOutOfMemory
// (path copy), the module load's status (0x8300080000000241 for an unsigned or tampered image),
// the version read's status, StatusNotFound (no SaPluginEntry) or the entry's failure. Interfaces
// a failing reason 1 registered are released with it.
[[nodiscard]] Status LoadPlugin(const StringObject* name, const StringObject* path,
                                PluginObject** out);

// Takes plugin off the PluginList, drops its interfaces (last registered first), calls
// SaPluginEntry with reason 2, writes "Unloaded %hs plugin" and drops the caller's reference.
// Returns 0; StatusInvalidArgument, with nothing touched, when plugin is not in the loaded state
// (a second unload, or one during its own load).
[[nodiscard]] Status UnloadPlugin(PluginObject* plugin);

// The destroy callback of the "Plugin" type.
void DestroyPlugin(void* body);

}  // namespace ry
