#include "plugins/plugin_index.h"

#include <atomic>

#include "runtime/allocator.h"

namespace ry {
namespace {

struct IndexEntry {
  IdentityKey key;       // the identity as last read
  PluginObject* plugin;  // null: a free slot
  uint64_t order;        // the plugin's place on the list: smaller is nearer the head
};

// Open addressing with linear probing, at most half full; deletion shifts the entries that
// follow back into the hole, so a probe ends at the first free slot.
struct IndexTable {
  IndexEntry* slots;
  uint64_t capacity;  // a power of two, or 0 before the first plugin
  uint64_t count;
  uint64_t next_order;
  bool complete;  // false after a table that could not grow: lookups walk
};

IndexTable g_index RY_GUARDED_BY(g_plugin_list.lock) = {nullptr, 0, 0, 0, true};

// The earliest interface of each indexed plugin for each GUID, the same way.
struct InterfaceEntry {
  PluginObject* plugin;  // null: a free slot
  IdentityKey guid;
  void* body;
};
struct InterfaceTable {
  InterfaceEntry* slots;
  uint64_t capacity;
  uint64_t count;
  bool complete;  // false once an interface could not be entered: lookups use the lists
};
InterfaceTable g_interfaces RY_GUARDED_BY(g_plugin_list.lock) = {nullptr, 0, 0, true};
std::atomic<bool> g_stale{false};

bool SameKey(const IdentityKey& a, const IdentityKey& b) {
  return a.low == b.low && a.high == b.high;
}

uint64_t Hash(const IdentityKey& key) {
  uint64_t h = key.low ^ (key.high * 0x9E3779B97F4A7C15ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

void Place(IndexEntry* slots, uint64_t capacity, const IndexEntry& entry) {
  uint64_t i = Hash(entry.key) & (capacity - 1);
  while (slots[i].plugin != nullptr) i = (i + 1) & (capacity - 1);
  slots[i] = entry;
}

// Room for count entries at most half full, keeping the entries. False when memory ran out.
bool Reserve(uint64_t count) RY_REQUIRES(g_plugin_list.lock) {
  if (count * 2 <= g_index.capacity) return true;
  uint64_t capacity = g_index.capacity == 0 ? 16 : g_index.capacity;
  while (count * 2 > capacity) capacity *= 2;
  auto* slots =
      static_cast<IndexEntry*>(AllocateMemory(capacity * sizeof(IndexEntry), kPluginIndexTag));
  if (slots == nullptr) return false;
  for (uint64_t i = 0; i < capacity; ++i) slots[i] = IndexEntry{{0, 0}, nullptr, 0};
  for (uint64_t i = 0; i < g_index.capacity; ++i)
    if (g_index.slots[i].plugin != nullptr) Place(slots, capacity, g_index.slots[i]);
  if (g_index.slots != nullptr) (void)FreeMemory(g_index.slots);
  g_index.slots = slots;
  g_index.capacity = capacity;
  return true;
}

// The slot of plugin's entry, or capacity when it has none.
uint64_t SlotOf(PluginObject* plugin) RY_REQUIRES(g_plugin_list.lock) {
  for (uint64_t i = 0; i < g_index.capacity; ++i)
    if (g_index.slots[i].plugin == plugin) return i;
  return g_index.capacity;
}

void EraseAt(uint64_t hole) RY_REQUIRES(g_plugin_list.lock) {
  const uint64_t mask = g_index.capacity - 1;
  IndexEntry* slots = g_index.slots;
  for (uint64_t next = (hole + 1) & mask; slots[next].plugin != nullptr; next = (next + 1) & mask) {
    uint64_t home = Hash(slots[next].key) & mask;
    // The entry may fill the hole unless its home lies cyclically in (hole, next].
    bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots[hole] = slots[next];
    hole = next;
  }
  slots[hole] = IndexEntry{{0, 0}, nullptr, 0};
  --g_index.count;
}

// With the list empty the table goes too: nothing the host keeps outlives the last plugin.
void FreeEmptyTable() RY_REQUIRES(g_plugin_list.lock) {
  if (g_index.count != 0 || g_index.slots == nullptr) return;
  (void)FreeMemory(g_index.slots);
  g_index.slots = nullptr;
  g_index.capacity = 0;
}

uint64_t InterfaceHash(PluginObject* plugin, const IdentityKey& guid) {
  return Hash({guid.low ^ reinterpret_cast<uintptr_t>(plugin), guid.high});
}

void PlaceInterface(InterfaceEntry* slots, uint64_t capacity, const InterfaceEntry& entry) {
  uint64_t i = InterfaceHash(entry.plugin, entry.guid) & (capacity - 1);
  while (slots[i].plugin != nullptr) i = (i + 1) & (capacity - 1);
  slots[i] = entry;
}

bool ReserveInterfaces(uint64_t count) RY_REQUIRES(g_plugin_list.lock) {
  if (count * 2 <= g_interfaces.capacity) return true;
  uint64_t capacity = g_interfaces.capacity == 0 ? 16 : g_interfaces.capacity;
  while (count * 2 > capacity) capacity *= 2;
  auto* slots = static_cast<InterfaceEntry*>(
      AllocateMemory(capacity * sizeof(InterfaceEntry), kPluginIndexTag));
  if (slots == nullptr) return false;
  for (uint64_t i = 0; i < capacity; ++i) slots[i] = InterfaceEntry{nullptr, {0, 0}, nullptr};
  for (uint64_t i = 0; i < g_interfaces.capacity; ++i)
    if (g_interfaces.slots[i].plugin != nullptr)
      PlaceInterface(slots, capacity, g_interfaces.slots[i]);
  if (g_interfaces.slots != nullptr) (void)FreeMemory(g_interfaces.slots);
  g_interfaces.slots = slots;
  g_interfaces.capacity = capacity;
  return true;
}

// Takes every interface entry of plugin out, rebuilding the table in place from the rest.
void EraseInterfacesOf(PluginObject* plugin) RY_REQUIRES(g_plugin_list.lock) {
  bool any = false;
  for (uint64_t i = 0; i < g_interfaces.capacity; ++i) {
    if (g_interfaces.slots[i].plugin == plugin) {
      g_interfaces.slots[i].plugin = nullptr;
      --g_interfaces.count;
      any = true;
    }
  }
  if (!any) return;
  // Entries behind a freed slot may have been placed past it: place every entry again.
  for (uint64_t i = 0; i < g_interfaces.capacity; ++i) {
    InterfaceEntry entry = g_interfaces.slots[i];
    if (entry.plugin == nullptr) continue;
    g_interfaces.slots[i].plugin = nullptr;
    PlaceInterface(g_interfaces.slots, g_interfaces.capacity, entry);
  }
}

}  // namespace

IdentityKey CurrentIdentity(PluginObject* plugin) {
  auto* halves = reinterpret_cast<uint64_t*>(plugin->identity);
  return {std::atomic_ref<uint64_t>(halves[0]).load(std::memory_order_relaxed),
          std::atomic_ref<uint64_t>(halves[1]).load(std::memory_order_relaxed)};
}

void RebuildPluginIndex() {
  g_stale.store(false, std::memory_order_relaxed);
  uint64_t listed = 0;
  for (ListLink* link = g_plugin_list.head.next; link != &g_plugin_list.head; link = link->next)
    ++listed;
  for (uint64_t i = 0; i < g_index.capacity; ++i) g_index.slots[i].plugin = nullptr;
  g_index.count = 0;
  if (listed == 0) {
    FreeEmptyTable();
    g_index.complete = true;
    return;
  }
  g_index.complete = Reserve(listed);
  if (!g_index.complete) return;
  g_index.next_order = 0;
  for (ListLink* link = g_plugin_list.head.next; link != &g_plugin_list.head; link = link->next) {
    PluginObject* plugin = PluginOfLink(link);
    Place(g_index.slots, g_index.capacity,
          IndexEntry{CurrentIdentity(plugin), plugin, g_index.next_order++});
    ++g_index.count;
  }
}

void IndexLinkedPlugin(PluginObject* plugin) {
  if (!g_index.complete || !Reserve(g_index.count + 1)) {
    RebuildPluginIndex();  // takes in the new plugin, or leaves the index incomplete
    return;
  }
  Place(g_index.slots, g_index.capacity,
        IndexEntry{CurrentIdentity(plugin), plugin, g_index.next_order++});
  ++g_index.count;
}

void ReindexPlugin(PluginObject* plugin) {
  if (!g_index.complete) return;
  uint64_t slot = SlotOf(plugin);
  if (slot == g_index.capacity) return;
  IndexEntry entry = g_index.slots[slot];
  IdentityKey now = CurrentIdentity(plugin);
  if (SameKey(entry.key, now)) return;
  EraseAt(slot);
  entry.key = now;
  Place(g_index.slots, g_index.capacity, entry);
  ++g_index.count;
}

void UnindexPlugin(PluginObject* plugin) {
  if (!g_index.complete) {
    RebuildPluginIndex();
    return;
  }
  uint64_t slot = SlotOf(plugin);
  if (slot != g_index.capacity) EraseAt(slot);
  FreeEmptyTable();
  EraseInterfacesOf(plugin);
  if (g_index.count == 0 && g_plugin_list.head.next == &g_plugin_list.head) {
    // No plugin left: nothing the index lacked can be asked for any more.
    if (g_interfaces.slots != nullptr) (void)FreeMemory(g_interfaces.slots);
    g_interfaces = InterfaceTable{nullptr, 0, 0, true};
  }
}

void IndexInterface(PluginObject* plugin, const IdentityKey& guid, void* body) {
  if (!g_interfaces.complete) return;
  if (!g_index.complete || SlotOf(plugin) == g_index.capacity) {
    // A plugin off the list (unloaded meanwhile) cannot be asked for; one the index lacks could.
    if (PluginPrefixOf(plugin)->state != kPluginUnloaded) g_interfaces.complete = false;
    return;
  }
  if (g_interfaces.capacity != 0) {
    const uint64_t mask = g_interfaces.capacity - 1;
    for (uint64_t i = InterfaceHash(plugin, guid) & mask; g_interfaces.slots[i].plugin != nullptr;
         i = (i + 1) & mask) {
      const InterfaceEntry& entry = g_interfaces.slots[i];
      if (entry.plugin == plugin && SameKey(entry.guid, guid)) return;  // the earlier one stays
    }
  }
  if (!ReserveInterfaces(g_interfaces.count + 1)) {
    g_interfaces.complete = false;
    return;
  }
  PlaceInterface(g_interfaces.slots, g_interfaces.capacity, InterfaceEntry{plugin, guid, body});
  ++g_interfaces.count;
}

InterfaceAnswer LookUpInterface(PluginObject* plugin, const IdentityKey& guid, void** body) {
  *body = nullptr;
  if (!g_interfaces.complete) return InterfaceAnswer::kAsk;
  if (g_interfaces.capacity == 0) return InterfaceAnswer::kNone;
  const uint64_t mask = g_interfaces.capacity - 1;
  for (uint64_t i = InterfaceHash(plugin, guid) & mask; g_interfaces.slots[i].plugin != nullptr;
       i = (i + 1) & mask) {
    const InterfaceEntry& entry = g_interfaces.slots[i];
    if (entry.plugin == plugin && SameKey(entry.guid, guid)) {
      *body = entry.body;
      return InterfaceAnswer::kFound;
    }
  }
  return InterfaceAnswer::kNone;
}

IndexAnswer LookUpPlugin(const IdentityKey& identity, PluginObject** plugin) {
  *plugin = nullptr;
  if (!g_index.complete || g_index.count == 0) return IndexAnswer::kAsk;
  const uint64_t mask = g_index.capacity - 1;
  const IndexEntry* slots = g_index.slots;
  PluginObject* best = nullptr;
  uint64_t best_order = 0;
  for (uint64_t i = Hash(identity) & mask; slots[i].plugin != nullptr; i = (i + 1) & mask) {
    if (!SameKey(slots[i].key, identity)) continue;
    if (!SameKey(CurrentIdentity(slots[i].plugin), identity)) {
      MarkPluginIndexStale();
      return IndexAnswer::kAsk;
    }
    if (best == nullptr || slots[i].order < best_order) {
      best = slots[i].plugin;
      best_order = slots[i].order;
    }
  }
  if (best == nullptr) return IndexAnswer::kAsk;
  *plugin = best;
  return IndexAnswer::kFound;
}

bool PluginIndexIsStale() {
  return g_stale.load(std::memory_order_relaxed);
}

void MarkPluginIndexStale() {
  g_stale.store(true, std::memory_order_relaxed);
}

}  // namespace ry
