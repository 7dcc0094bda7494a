/* The console of the example main plugin "rycon", as the secondary plugins it loads see it.
 *
 * rycon shows the log records of every plugin on standard output and runs until every secondary
 * plugin it loaded has said that its work is done (or until SIGINT or SIGTERM). It sets its
 * plugin identity to RY_CONSOLE_PLUGIN_IDENTITY and registers one RyConsoleInterface under
 * RY_CONSOLE_INTERFACE_GUID, from its own load call on, so a secondary plugin can find it during
 * its own load call:
 *
 *   RyInterfaceDescriptor* found;
 *   if (host->FindInterface(&kRyConsolePluginIdentity, &kRyConsoleInterfaceGuid, &found) == 0) {
 *     ((const RyConsoleInterface*)found)->WorkDone(self);
 *     host->ReleaseObject(found);
 *   }
 *
 * A plugin that has nothing to do says so in its load call; one with threads says so when its
 * last piece of work has ended. Under another main plugin the lookup fails and nobody waits.
 *
 * A plugin whose work failed says so with WorkFailed and the failure (its first, the one that
 * cost the work) before it says WorkDone: rycon's run then ends with that status (the first one
 * any plugin reported), so the host's exit status shows that work was lost. WorkFailed is there
 * from version 2 on (header.size 48); test version before calling it.
 *
 * Threads: WorkDone and WorkFailed may be called from any thread, any number of times (the first
 * call of each counts). */
#ifndef RY_CONSOLE_H_
#define RY_CONSOLE_H_

#include <stdint.h>

#include "ry_assert.h"
#include "ry_host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RyConsoleInterface {
  RyInterfaceDescriptor header; /* guid RY_CONSOLE_INTERFACE_GUID */
  uint64_t version;             /* RY_CONSOLE_INTERFACE_VERSION */
  /* The plugin whose body is ctx has finished its work; returns 0. */
  RyStatus (*WorkDone)(RyPluginObject* ctx);
  /* The work of the plugin whose body is ctx failed with status (a failure status; anything else
   * is refused with StatusInvalidArgument); returns 0. Does not count as WorkDone. Version 2. */
  RyStatus (*WorkFailed)(RyPluginObject* ctx, RyStatus status);
} RyConsoleInterface;

#define RY_CONSOLE_INTERFACE_VERSION 2u

/* {2C7A9D10-5E3B-4F61-A8C4-0D1E2F305001}: the identity rycon sets on its Plugin object. */
static const RyGuid kRyConsolePluginIdentity = {
    0x2C7A9D10u, 0x5E3Bu, 0x4F61u, {0xA8, 0xC4, 0x0D, 0x1E, 0x2F, 0x30, 0x50, 0x01}};

/* {2C7A9D10-5E3B-4F61-A8C4-0D1E2F305002}: the console interface. */
static const RyGuid kRyConsoleInterfaceGuid = {
    0x2C7A9D10u, 0x5E3Bu, 0x4F61u, {0xA8, 0xC4, 0x0D, 0x1E, 0x2F, 0x30, 0x50, 0x02}};

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(RyConsoleInterface) == 48, "RyConsoleInterface is 48 bytes");
RY_STATIC_ASSERT(offsetof(RyConsoleInterface, WorkDone) == 32, "WorkDone at 32");
RY_STATIC_ASSERT(offsetof(RyConsoleInterface, WorkFailed) == 40, "WorkFailed at 40");

#endif /* RY_CONSOLE_H_ */
