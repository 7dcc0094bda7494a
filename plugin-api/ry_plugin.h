/* The plugin module contract: what a plugin module exports, what the host hands it, and the
 * records of interfaces between plugins.
 *
 * A plugin module exports one function by name, SaPluginEntry (RySaPluginEntry below). The host
 * calls it with the plugin's Plugin object body and a reason:
 *   RY_ENTRY_LOAD (1)          info is a RyPluginStartInfo valid only during the call; a failure
 *                              status (negative) fails the load, any other status is passed on;
 *   RY_ENTRY_UNLOAD (2)        info is null; the plugin's interfaces are already gone;
 *   RY_ENTRY_FINAL_RELEASE (3) info is null; the last reference to the Plugin object is going.
 * The results of reasons 2 and 3 are ignored. The host holds none of its locks during the call;
 * the plugin may call any host operation from it, on any thread, through the table whose address
 * its body carries, passing its own body as the context value.
 *
 * A main plugin registers, no later than its reason-1 call returns, an interface under
 * RY_RUN_INTERFACE_GUID laid out as RyRunInterface; the host calls its Run once on the host's
 * main thread, and every plugin thread must be finished with the host before Run returns. */
#ifndef RY_PLUGIN_H_
#define RY_PLUGIN_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ry_assert.h"

/* The printf archetype under which compilers check the host's format texts: the host's formatter
 * reads the C99 forms (%zu, %lld) on every system, and mingw's "printf" archetype is the older
 * runtime's. */
#if defined(__MINGW32__) && !defined(__clang__)
#define RY_PRINTF_ARCHETYPE gnu_printf
#else
#define RY_PRINTF_ARCHETYPE printf
#endif
#include "ry_guid.h"
#include "ry_status.h"
#include "ry_strings.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RyHostApi;

/* The body of a Plugin object. identity is all zero at creation and written only by the plugin;
 * other plugins find the plugin by it. Lookups may read it from other threads from the plugin's
 * reason-1 call on: a plugin that sets it then writes it as two atomic 8-byte stores (RySetIdentity
 * below). host_api is set by the host before the first entry call. */
#ifdef __cplusplus
#define RY_ALIGNED_8 alignas(8)
#else
#define RY_ALIGNED_8 _Alignas(8)
#endif

typedef struct RyPluginObject {
  RY_ALIGNED_8 uint8_t identity[16];
  const struct RyHostApi* host_api;
} RyPluginObject;

/* Sets a plugin's identity as lookups on other threads expect it: two relaxed atomic stores. */
static inline void RySetIdentity(RyPluginObject* plugin, const uint8_t identity[16]) {
  uint64_t halves[2];
  memcpy(halves, identity, sizeof halves);
  __atomic_store_n((uint64_t*)(void*)plugin->identity, halves[0], __ATOMIC_RELAXED);
  __atomic_store_n((uint64_t*)(void*)(plugin->identity + 8), halves[1], __ATOMIC_RELAXED);
}

/* The reasons of SaPluginEntry. */
#define RY_ENTRY_LOAD 1u
#define RY_ENTRY_UNLOAD 2u
#define RY_ENTRY_FINAL_RELEASE 3u

/* What a reason-1 call receives: the host's arguments, the same for every plugin. argv holds argc
 * "StringUTF16" objects and stays valid until the host's run ends. The array and its strings are
 * one set, owned by the host and shared by every plugin (and by the main plugin's Run): they are
 * not the plugin's to release or change; copy what is kept beyond the run. */
typedef struct RyPluginStartInfo {
  uint32_t size; /* sizeof(RyPluginStartInfo): 16 */
  uint32_t argc;
  RyStringObject* const* argv;
} RyPluginStartInfo;

/* The export SaPluginEntry. */
typedef RyStatus (*RySaPluginEntry)(RyPluginObject* plugin, uint32_t reason, void* info);

/* The start of every interface descriptor. size counts the whole descriptor, this field
 * included, and becomes the body size of the interface object; the host refuses, with
 * StatusInvalidArgument, a size below RY_INTERFACE_DESCRIPTOR_MIN_SIZE or above
 * RY_INTERFACE_DESCRIPTOR_MAX_SIZE (64 KiB). The interface's own operations and data follow at
 * offset 24; the body of an interface object found through the host is a byte copy of the
 * descriptor. */
typedef struct RyInterfaceDescriptor {
  uint32_t size;
  uint32_t reserved; /* copied, never read by the host */
  RyGuid guid;       /* the key of lookups */
} RyInterfaceDescriptor;

#define RY_INTERFACE_DESCRIPTOR_MIN_SIZE 24u
#define RY_INTERFACE_DESCRIPTOR_MAX_SIZE 65536u

/* The run interface of a main plugin. The host reads nothing of it but guid and, when the
 * descriptor is at least sizeof(RyRunInterface) bytes, Run. */
typedef RyStatus (*RyRunFunction)(uint32_t argc, RyStringObject* const* argv);

typedef struct RyRunInterface {
  RyInterfaceDescriptor header; /* header.size at least sizeof(RyRunInterface): 40 */
  uint64_t plugin_data;         /* the plugin's own; the host does not read it */
  RyRunFunction Run;
} RyRunInterface;

/* {CAF4A5F5-4AE9-4805-9281-C0C9A3C99F79} */
#define RY_RUN_INTERFACE_GUID_INIT                   \
  {                                                  \
    0xCAF4A5F5u, 0x4AE9u, 0x4805u, {                 \
      0x92, 0x81, 0xC0, 0xC9, 0xA3, 0xC9, 0x9F, 0x79 \
    }                                                \
  }

/* Called by the secondary-plugin load once per "--plug": the load's status, the new plugin (or
 * null when it failed) and the caller's context value. Its result is not looked at. */
typedef void (*RyPluginLoadCallback)(RyStatus status, RyPluginObject* plugin, uintptr_t context);

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(void*) == 8, "the plugin interface is 64-bit");
RY_STATIC_ASSERT(sizeof(RyStatus) == 8, "RyStatus is 64-bit");
RY_STATIC_ASSERT(sizeof(RyPluginObject) == 24, "RyPluginObject is 24 bytes");
RY_STATIC_ASSERT(offsetof(RyPluginObject, identity) == 0, "identity at 0");
RY_STATIC_ASSERT(offsetof(RyPluginObject, host_api) == 16, "host_api at 16");
RY_STATIC_ASSERT(sizeof(RyPluginStartInfo) == 16, "RyPluginStartInfo is 16 bytes");
RY_STATIC_ASSERT(offsetof(RyPluginStartInfo, size) == 0, "size at 0");
RY_STATIC_ASSERT(offsetof(RyPluginStartInfo, argc) == 4, "argc at 4");
RY_STATIC_ASSERT(offsetof(RyPluginStartInfo, argv) == 8, "argv at 8");
RY_STATIC_ASSERT(sizeof(RyInterfaceDescriptor) == RY_INTERFACE_DESCRIPTOR_MIN_SIZE,
                 "RyInterfaceDescriptor is 24 bytes");
RY_STATIC_ASSERT(offsetof(RyInterfaceDescriptor, size) == 0, "size at 0");
RY_STATIC_ASSERT(offsetof(RyInterfaceDescriptor, reserved) == 4, "reserved at 4");
RY_STATIC_ASSERT(offsetof(RyInterfaceDescriptor, guid) == 8, "guid at 8");
RY_STATIC_ASSERT(sizeof(RyRunInterface) == 40, "RyRunInterface is 40 bytes");
RY_STATIC_ASSERT(offsetof(RyRunInterface, plugin_data) == 24, "plugin data at 24");
RY_STATIC_ASSERT(offsetof(RyRunInterface, Run) == 32, "Run at 32");

#endif /* RY_PLUGIN_H_ */
