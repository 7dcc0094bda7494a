/* The bus of the example plugin "rybus": publish and subscribe between plugins, in one process.
 *
 * rybus sets its plugin identity to RY_BUS_PLUGIN_IDENTITY and registers one RyBusInterface
 * under RY_BUS_INTERFACE_GUID. A plugin finds it through the host's interface registry:
 *
 *   RyInterfaceDescriptor* found;
 *   host->FindInterface(&kRyBusPluginIdentity, &kRyBusInterfaceGuid, &found);
 *   const RyBusInterface* bus = (const RyBusInterface*)found;   // release with ReleaseObject
 *
 * The interface reference keeps rybus's operations callable until it is released, even after
 * rybus has been unloaded (its module stays mapped); a plugin releases it at its own unload.
 *
 * Topics are UTF-8 names compared byte for byte. A message is a reference-counted host object of
 * the type "RyBusMessage": CreateMessage hands the caller one reference, Publish borrows it, and a
 * handler that keeps a message past its call takes its own reference with RetainObject. Messages
 * are immutable once published.
 *
 * Threads: every operation may be called from any thread. Publish calls the handlers of the
 * topic's subscribers on the publisher's own thread, one after another in the order they
 * subscribed, with no lock of the bus held: a handler may publish, subscribe and unsubscribe.
 * Unsubscribe may be called at any time, also from inside a handler (its own or another's):
 * once it returns, the subscription's handler is not running on any other thread and is never
 * called again, so its context may be freed. A handler that unsubscribes itself returns normally;
 * the delivery it is in finishes without it. Two handlers running on two threads that each
 * unsubscribe the other wait for each other: do not do that.
 *
 * Failures: every operation returns a RyStatus and sets its out parameters to 0 or null first. */
#ifndef RY_BUS_H_
#define RY_BUS_H_

#include <stdint.h>

#include "ry_assert.h"
#include "ry_host_api.h"
#include "ry_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The body of a message object. topic and data belong to the message. */
typedef struct RyBusMessage {
  RyStringSpan topic;           /* UTF-8, points into the message */
  const RyPluginObject* sender; /* the plugin that made it; compare only, do not call through */
  uint64_t sequence;            /* numbered by the bus, from 1, in the order of creation */
  uint64_t size;                /* bytes of data */
  const uint8_t* data;          /* points into the message; followed by one 0 byte */
} RyBusMessage;

/* A subscriber's handler: called on the publisher's thread with the message (borrowed for the
 * call) and the context given to Subscribe. */
typedef void (*RyBusHandler)(void* context, const RyBusMessage* message);

typedef struct RyBusInterface {
  RyInterfaceDescriptor header; /* guid RY_BUS_INTERFACE_GUID */
  uint64_t version;             /* RY_BUS_INTERFACE_VERSION */

  /* Subscribes handler to topic; out_subscription receives the subscription's id (never 0). */
  RyStatus (*Subscribe)(RyPluginObject* ctx, const RyStringSpan* topic, RyBusHandler handler,
                        void* context, uint64_t* out_subscription);
  /* Ends a subscription; StatusNotFound-like failure (RY_BUS_STATUS_NO_SUBSCRIPTION) when the id
   * is not subscribed. Waits for the handler's calls on other threads to end. */
  RyStatus (*Unsubscribe)(uint64_t subscription);
  /* Makes a message of size bytes copied from data (null when size is 0); out_message receives
   * it with one reference for the caller. */
  RyStatus (*CreateMessage)(RyPluginObject* ctx, const RyStringSpan* topic, const void* data,
                            uint64_t size, RyBusMessage** out_message);
  /* Delivers message to every subscriber of its topic; out_delivered (or null) receives how many
   * handlers were called. The caller keeps its reference. */
  RyStatus (*Publish)(RyBusMessage* message, uint32_t* out_delivered);
} RyBusInterface;

#define RY_BUS_INTERFACE_VERSION 1u

/* The status Unsubscribe returns for an id that is not subscribed: the host's StatusNotFound. */
#define RY_BUS_STATUS_NO_SUBSCRIPTION RY_STATUS_NOT_FOUND

/* {6B3E1F20-7A4C-4D8B-9E21-5C0DB0B05001}: the identity rybus sets on its Plugin object. */
static const RyGuid kRyBusPluginIdentity = {
    0x6B3E1F20u, 0x7A4Cu, 0x4D8Bu, {0x9E, 0x21, 0x5C, 0x0D, 0xB0, 0xB0, 0x50, 0x01}};

/* {6B3E1F20-7A4C-4D8B-9E21-5C0DB0B05002}: the bus interface. */
static const RyGuid kRyBusInterfaceGuid = {
    0x6B3E1F20u, 0x7A4Cu, 0x4D8Bu, {0x9E, 0x21, 0x5C, 0x0D, 0xB0, 0xB0, 0x50, 0x02}};

#ifdef __cplusplus
}
#endif

RY_STATIC_ASSERT(sizeof(RyBusMessage) == 48, "RyBusMessage is 48 bytes");
RY_STATIC_ASSERT(sizeof(RyBusInterface) == 64, "RyBusInterface is 64 bytes");
RY_STATIC_ASSERT(offsetof(RyBusInterface, version) == 24, "version at 24");
RY_STATIC_ASSERT(offsetof(RyBusInterface, Subscribe) == 32, "Subscribe at 32");
RY_STATIC_ASSERT(offsetof(RyBusInterface, Publish) == 56, "Publish at 56");

#endif /* RY_BUS_H_ */
