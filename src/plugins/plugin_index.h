// The PluginList's index by identity: a hash table beside the list that finds the first plugin
// on the list with a given 16-byte identity without walking the list. The list stays the truth
// for order and lifetime; the index is changed only under the PluginList lock (exclusive) and
// read under it (shared), in step with every link and unlink.
//
// A plugin writes its identity into its own body whenever it likes, without telling the host, so
// each entry keeps the identity the host last read (at link time, when the load call returns,
// at each interface registration and at every rebuild) and a lookup checks the candidate's
// identity as it is now. A candidate whose identity changed, or a miss, sends the lookup to the
// list walk, which is always right; the index is then rebuilt from the list.
//
// Beside it, the earliest interface of each listed plugin for each GUID, entered under the same
// lock when RegisterInterface has linked the interface: a lookup that the index answers takes
// the interface's reference under the PluginList lock and needs neither the owner's interface
// lock nor a reference on the owner.
#pragma once

#include <cstdint>

#include "plugins/plugin.h"

namespace ry {

struct IdentityKey {
  uint64_t low;
  uint64_t high;
};

// The identity of plugin as it is now (two atomic halves: the plugin may be writing it).
IdentityKey CurrentIdentity(PluginObject* plugin);

// Adds plugin, just appended to the PluginList, with its current identity. When the table
// cannot grow the index is marked incomplete and lookups walk until a rebuild succeeds.
void IndexLinkedPlugin(PluginObject* plugin) RY_REQUIRES(g_plugin_list.lock);

// Reads plugin's identity again, if plugin is in the index.
void ReindexPlugin(PluginObject* plugin) RY_REQUIRES(g_plugin_list.lock);

// Takes plugin, just unlinked, out of the index.
void UnindexPlugin(PluginObject* plugin) RY_REQUIRES(g_plugin_list.lock);

// Rebuilds the index from the list, reading every identity again.
void RebuildPluginIndex() RY_REQUIRES(g_plugin_list.lock);

// What the index says of identity: kFound with the first plugin that has it (checked against
// its identity now), or kAsk when only the list walk can tell (a miss, a changed identity or an
// incomplete index).
enum class IndexAnswer { kFound, kAsk };
IndexAnswer LookUpPlugin(const IdentityKey& identity, PluginObject** plugin)
    RY_REQUIRES_SHARED(g_plugin_list.lock);

// Enters body, just put on plugin's interface list with guid, as plugin's interface for guid
// unless an earlier one has it. The table holds no reference: UnindexPlugin takes a plugin's
// entries out before its interfaces are dropped. A plugin not on the list is skipped; one the
// index lacks, or a table that cannot grow, makes the table incomplete (lookups then search the
// interface lists) until no plugin is left.
void IndexInterface(PluginObject* plugin, const IdentityKey& guid, void* body)
    RY_REQUIRES(g_plugin_list.lock);

// The earliest interface of plugin (as LookUpPlugin found it) with guid: kFound with its body,
// kNone when plugin has none, kAsk when only its interface list can tell.
enum class InterfaceAnswer { kFound, kNone, kAsk };
InterfaceAnswer LookUpInterface(PluginObject* plugin, const IdentityKey& guid, void** body)
    RY_REQUIRES_SHARED(g_plugin_list.lock);

// Whether a lookup saw an entry whose identity changed since it was read (or a miss the walk
// then found): the next exclusive holder should rebuild. Cleared by RebuildPluginIndex.
bool PluginIndexIsStale();
void MarkPluginIndexStale();

}  // namespace ry
