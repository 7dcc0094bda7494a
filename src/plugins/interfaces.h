// The interface registry: tables of operations that plugins publish to one another under a GUID.
//
// Each interface is a "PluginInterface" object whose body is a byte copy of the descriptor its
// owner registered. It hangs on its owner's interface list (PluginPrefix::interfaces), which holds
// the creation reference; the interface holds one reference on its owner; every successful lookup
// hands its caller one more reference on the interface, given back with ReleaseObject. There is
// no global list: a lookup finds the owner on the PluginList by its 16-byte identity, then the
// earliest interface of that owner with the GUID.
//
// Threads: registrations and lookups may run on any thread at any time. A lookup holds the
// PluginList lock (shared) only while it finds the owner, and the owner's interface lock (shared)
// only while it searches; it keeps the owner alive in between with a reference. No two host locks
// are ever held together.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "plugin-api/ry_guid.h"
#include "plugin-api/ry_plugin.h"
#include "plugins/plugin.h"

namespace ry {

using InterfaceDescriptor = RyInterfaceDescriptor;

inline constexpr uint32_t kInterfaceDescriptorMinSize = RY_INTERFACE_DESCRIPTOR_MIN_SIZE;
// The largest descriptor accepted: far above any table of operations, and a size field that
// claims more than the caller's memory holds is refused instead of copied.
inline constexpr uint32_t kInterfaceDescriptorMaxSize = RY_INTERFACE_DESCRIPTOR_MAX_SIZE;

// The "PluginInterface" type is registered with prefix size 24, which the runtime rounds up to 32:
// room for the body size the host allocated, which the plugin cannot change.
inline constexpr uint32_t kInterfacePrefixSize = 24;

struct InterfacePrefix {
  ListLink link;        // place in the owner's interface list; at the start of the prefix
  PluginObject* owner;  // one strong reference
  uint64_t body_size;   // bytes of the body, as allocated
};
static_assert(sizeof(InterfacePrefix) == ((kInterfacePrefixSize + 15) & ~15u));
static_assert(offsetof(InterfacePrefix, link) == 0);

// The "PluginInterface" type, registered by the plugin driver; null before.
extern TypeObject* g_plugin_interface_type;

// The GUID of the main plugin's run interface, {CAF4A5F5-4AE9-4805-9281-C0C9A3C99F79}.
inline constexpr RyGuid kRunInterfaceGuid = RY_RUN_INTERFACE_GUID_INIT;

// Publishes a copy of descriptor for owner (a loaded Plugin object body) under tag "SA06". The
// descriptor's size is read once: below 24 bytes or above 64 KiB the result is
// StatusInvalidArgument (plugin trace 28 or 33) and nothing is created. Returns 0;
// the creation's failure; StatusInvalidArgument when owner is not a Plugin object; or
// StatusNotPermitted, with nothing kept, once owner's interfaces have been dropped.
[[nodiscard]] Status RegisterInterface(PluginObject* owner, const InterfaceDescriptor* descriptor);

// Finds the first interface with interface_guid of the first plugin on the PluginList whose
// identity equals the 16 bytes at identity. On success *out receives the body with a new
// reference and the result is 0. StatusNotRegistered (and *out null) when no plugin has the
// identity (traced) or it has no such interface (not traced).
[[nodiscard]] Status FindInterface(const void* identity, const RyGuid* interface_guid, void** out);

// The body size of an interface object as the host allocated it.
uint64_t InterfaceBodySize(void* interface_body);

// Takes every interface off plugin's list (the list is closed to new registrations from here
// on) and drops the list's reference on each, last registered first, with no lock held.
void DropPluginInterfaces(PluginPrefix* prefix);

// The destroy callback of the "PluginInterface" type: drops the reference on the owner.
void DestroyPluginInterface(void* body);

}  // namespace ry
