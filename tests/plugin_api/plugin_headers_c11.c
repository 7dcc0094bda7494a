/* The plugin headers compile as strict C11 and describe the same layouts the host uses. */
#include <stddef.h>

#include "plugin-api/ry_alloc.h"
#include "plugin-api/ry_guid.h"
#include "plugin-api/ry_host_api.h"
#include "plugin-api/ry_plugin.h"
#include "plugin-api/ry_status.h"
#include "plugin-api/ry_string_span.h"
#include "plugin-api/ry_strings.h"
#include "plugin-api/ry_types.h"

_Static_assert(RY_STATUS_NOT_FOUND < 0 && RY_STATUS_SUCCESS == 0, "statuses are signed");
_Static_assert(RY_ALLOC_TAG('S', 'A', '0', '1') == 0x31304153u, "SA01");
_Static_assert(offsetof(RyTypeObject, descriptor.prefix_size) == 64, "prefix size at 64");
_Static_assert(offsetof(RyTypeObject, name.chars) == 8, "name characters pointer at 8");
_Static_assert(offsetof(RyRunInterface, header.guid) == 8, "run interface GUID at 8");
_Static_assert(offsetof(RyHostApi, DeleteEnvironmentVariable) == 560, "slot 69 is the last");
_Static_assert(sizeof(RyHostApi) == 568, "568 bytes");
_Static_assert(offsetof(RyReplacementRule, replacement.chars) == 32, "replacement chars at 32");

/* A plugin's descriptor, written as a plugin would. */
static int64_t Construct(void* body, uint64_t argument) {
  (void)body;
  /* Masking with 0 uses the parameter and still returns 0, whatever the argument. */
  return (int64_t)(argument & 0);
}

const RyTypeDescriptor ry_c11_check_descriptor = {
    sizeof(RyTypeDescriptor), 0, Construct, NULL, 96, 0};

/* A C plugin: its entry registers the run interface through the operation table. */
static RyStatus Run(uint32_t argc, RyStringObject* const* argv) {
  (void)argv;
  return argc == 0 ? 0 : 1;
}

/* The function has external linkage and no header declares it, so a prototype precedes it for
   builds that warn about missing ones. */
RyStatus ry_c11_check_entry(RyPluginObject* plugin, uint32_t reason, void* info);
RyStatus ry_c11_check_entry(RyPluginObject* plugin, uint32_t reason, void* info) {
  if (reason != RY_ENTRY_LOAD) return 0;
  /* The info pointer is read as start information for the load reason alone, which is why the
     reason is tested first. */
  const RyPluginStartInfo* start = (const RyPluginStartInfo*)info;
  if (start->size < sizeof(RyPluginStartInfo)) return -1;
  RyRunInterface run = {{sizeof(RyRunInterface), 0, RY_RUN_INTERFACE_GUID_INIT}, 0, Run};
  const RyHostApi* api = plugin->host_api;
  /* The size is tested before the slot, so a table too short to hold the slot is not read past its
     end. */
  if (api->size < RY_HOST_API_SIZE || api->RegisterInterface == NULL) return -1;
  return api->RegisterInterface(plugin, &run.header);
}

/* The initialisation makes the compiler compare the entry's signature with the type in the header. */
const RySaPluginEntry ry_c11_check_entry_pointer = ry_c11_check_entry;
