#include "plugins/interfaces.h"

#include <atomic>
#include <cstring>

#include "base/intrusive_list.h"
#include "plugins/plugin_index.h"
#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {

TypeObject* g_plugin_interface_type = nullptr;

namespace {

// 16 bytes compared as two 64-bit halves.
struct Key16 {
  uint64_t low;
  uint64_t high;
};

Key16 ReadKey(const void* bytes) {
  Key16 key;
  std::memcpy(&key, bytes, sizeof key);
  return key;
}

bool SameKey(const Key16& a, const void* bytes) {
  Key16 b = ReadKey(bytes);
  return a.low == b.low && a.high == b.high;
}

// A plugin may set its identity while it is already on the list: read it as two atomic halves.
bool SameIdentity(const Key16& a, PluginObject* plugin) {
  IdentityKey now = CurrentIdentity(plugin);
  return now.low == a.low && now.high == a.high;
}

// The first plugin on the list with the identity, by walking the list.
PluginObject* WalkForPlugin(const Key16& identity) RY_REQUIRES_SHARED(g_plugin_list.lock) {
  for (ListLink* link = g_plugin_list.head.next; link != &g_plugin_list.head; link = link->next) {
    PluginObject* candidate = PluginOfLink(link);
    if (SameIdentity(identity, candidate)) return candidate;
  }
  return nullptr;
}

InterfacePrefix* InterfacePrefixOf(void* body) {
  return static_cast<InterfacePrefix*>(GetObjectPrefix(body));
}

void* InterfaceOfLink(ListLink* link) {
  auto* header = reinterpret_cast<ObjectHeader*>(reinterpret_cast<char*>(link) +
                                                 g_plugin_interface_type->descriptor.prefix_size);
  return BodyOfHeader(header);
}

}  // namespace

Status RegisterInterface(PluginObject* owner, const InterfaceDescriptor* descriptor) {
  if (!IsPluginObject(owner)) return StatusInvalidArgument;
  // Read once: the descriptor is the plugin's memory and may change under us.
  uint32_t size = std::atomic_ref<const uint32_t>(descriptor->size).load(std::memory_order_relaxed);
  if (size < kInterfaceDescriptorMinSize) {
    RY_TRACE(PluginDescriptorTooShort, size);
    return StatusInvalidArgument;
  }
  if (size > kInterfaceDescriptorMaxSize) {
    RY_TRACE(PluginDescriptorTooLong, size);
    return StatusInvalidArgument;
  }

  void* body = nullptr;
  Status status = CreateObject(g_plugin_interface_type, size, kInterfaceTag, &body, 0);
  if (IsFailure(status)) {
    RY_TRACE(PluginInterfaceObjectFailed, TraceStatus(status));
    return status;
  }
  InterfacePrefix* prefix = InterfacePrefixOf(body);
  PluginPrefix* owner_prefix = PluginPrefixOf(owner);
  std::memcpy(body, descriptor, size);
  static_cast<InterfaceDescriptor*>(body)->size = size;
  prefix->body_size = size;

  bool closed;
  {
    ExclusiveLock hold(&owner_prefix->interface_lock);
    closed = owner_prefix->interfaces_closed != 0;
    if (!closed) {
      // The owner is alive: its reference count reaches 0 only after its interfaces were closed.
      RetainObject(owner);
      prefix->owner = owner;
      InsertAtEnd(&owner_prefix->interfaces, &prefix->link);
    }
  }
  if (!closed) {
    // A plugin usually sets its identity just before it publishes: read it again for the index.
    ExclusiveLock hold(&g_plugin_list.lock);
    ReindexPlugin(owner);
    Key16 guid = ReadKey(&static_cast<InterfaceDescriptor*>(body)->guid);
    IndexInterface(owner, IdentityKey{guid.low, guid.high}, body);
  }
  if (closed) {
    RY_TRACE(PluginInterfaceAfterUnload);
    ReleaseObject(body);  // no owner yet: the destroy callback has nothing to drop
    return StatusNotPermitted;
  }
  return StatusSuccess;
}

Status FindInterface(const void* identity, const RyGuid* interface_guid, void** out) {
  *out = nullptr;
  const Key16 wanted_identity = ReadKey(identity);
  const Key16 wanted_guid = ReadKey(interface_guid);

  PluginObject* plugin = nullptr;
  bool walked = false;
  AcquireRwLockShared(&g_plugin_list.lock);
  if (LookUpPlugin(IdentityKey{wanted_identity.low, wanted_identity.high}, &plugin) ==
      IndexAnswer::kAsk) {
    plugin = WalkForPlugin(wanted_identity);
    walked = true;
  } else {
    // The plugin stays listed, and so its interfaces stay on its list, while the lock is held.
    void* body = nullptr;
    InterfaceAnswer answer =
        LookUpInterface(plugin, IdentityKey{wanted_guid.low, wanted_guid.high}, &body);
    if (answer != InterfaceAnswer::kAsk) {
      if (body != nullptr) RetainObject(body);
      ReleaseRwLock(&g_plugin_list.lock);
      *out = body;
      return body != nullptr ? StatusSuccess : StatusNotRegistered;
    }
  }
  // header magic checked, fast-fail on an impossible count
  if (plugin != nullptr) RetainObject(plugin);
  ReleaseRwLock(&g_plugin_list.lock);
  // The index missed a plugin the list has: an identity changed without the host seeing it.
  if (walked && plugin != nullptr) MarkPluginIndexStale();
  if (PluginIndexIsStale()) {
    ExclusiveLock hold(&g_plugin_list.lock);
    if (PluginIndexIsStale()) RebuildPluginIndex();
  }
  if (plugin == nullptr) {
    platform::Guid shown;
    std::memcpy(&shown, &wanted_identity, sizeof shown);
    RY_TRACE(PluginIdentityNotFound, &shown);
    return StatusNotRegistered;
  }

  Status result = StatusNotRegistered;
  PluginPrefix* prefix = PluginPrefixOf(plugin);
  AcquireRwLockShared(&prefix->interface_lock);
  for (ListLink* link = prefix->interfaces.next; link != &prefix->interfaces; link = link->next) {
    void* body = InterfaceOfLink(link);
    if (SameKey(wanted_guid, &static_cast<InterfaceDescriptor*>(body)->guid)) {
      RetainObject(body);
      *out = body;
      result = StatusSuccess;
      break;
    }
  }
  ReleaseRwLock(&prefix->interface_lock);
  ReleaseObject(plugin);
  return result;
}

uint64_t InterfaceBodySize(void* interface_body) {
  return InterfacePrefixOf(interface_body)->body_size;
}

void DropPluginInterfaces(PluginPrefix* prefix) {
  ListLink dropped;
  AcquireRwLockExclusive(&prefix->interface_lock);
  MoveList(&prefix->interfaces, &dropped);
  prefix->interfaces_closed = 1;
  ReleaseRwLock(&prefix->interface_lock);
  while (!IsListEmpty(&dropped)) {
    ListLink* last = dropped.prev;
    RemoveEntry(last);
    ReleaseObject(InterfaceOfLink(last));
  }
}

void DestroyPluginInterface(void* body) {
  InterfacePrefix* prefix = InterfacePrefixOf(body);
  if (prefix->owner != nullptr) ReleaseObject(prefix->owner);
}

}  // namespace ry
