/* rybus: an example secondary plugin written in C. It offers other plugins an in-process publish
 * and subscribe bus (ry_bus.h) through the host's interface registry.
 *
 * What it shows a plugin author:
 *   - the SaPluginEntry export and its three reasons;
 *   - an identity set at load, by which other plugins find the plugin, and an interface
 *     registered under it;
 *   - host objects of a type of the plugin's own (the messages), reference-counted by the host,
 *     the type registered once per process however often the plugin is loaded;
 *   - memory from the host's allocator under the plugin's own tags, so the host's teardown
 *     report names anything the bus forgot;
 *   - log records written through the host.
 *
 * The bus keeps its subscriptions in one list guarded by one mutex. A delivery takes a reference
 * on every subscription it will call, then calls them with the mutex released; an unsubscribed
 * subscription is skipped, and Unsubscribe waits for calls still running on other threads. */
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "ry_bus.h"
#include "ry_console.h"
#include "ry_host_api.h"
#include "ry_plugin.h"
#include "ry_status.h"

#define RYBUS_EXPORT __attribute__((visibility("default")))

/* The plugin's allocation tags, as the host's statistics show them. */
#define TAG_SUBSCRIPTION RY_ALLOC_TAG('B', 'u', 's', 'S')
#define TAG_MESSAGE RY_ALLOC_TAG('B', 'u', 's', 'M')
#define TAG_DELIVERY RY_ALLOC_TAG('B', 'u', 's', 'D')

/* Log levels: the host's trace levels. */
#define LEVEL_ERROR 2u
#define LEVEL_INFO 4u
#define LEVEL_VERBOSE 5u

typedef struct Subscription {
  struct Subscription* next; /* in the bus's list, in the order of subscribing */
  uint64_t id;
  RyBusHandler handler;
  void* context;
  uint32_t references; /* the list's one while subscribed, plus one per delivery holding it */
  uint32_t running;    /* handler calls in progress, on any thread */
  int active;          /* 0 once unsubscribed: never called again */
  uint64_t topic_length;
  char topic[]; /* topic_length bytes and a 0 */
} Subscription;

/* A handler call in progress on this thread; they nest when a handler publishes. */
typedef struct Delivery {
  const Subscription* subscription;
  struct Delivery* outer;
} Delivery;

static _Thread_local Delivery* t_deliveries;

static struct {
  pthread_mutex_t lock;
  pthread_cond_t call_ended; /* a handler call of an unsubscribed subscription ended */
  /* Guarded by lock: */
  Subscription* first;
  uint64_t last_id;
  uint64_t last_sequence;
  uint64_t published;
  uint64_t delivered;
  uint32_t instances;         /* loads that have not had their final release yet */
  RyPluginObject* self;       /* the first instance, which the bus's records speak for */
  RyTypeObject* message_type; /* "RyBusMessage", with the bus's reference; null while no
                                 instance is loaded */
  /* The type as the first load registered it, kept for the process. A registration takes a slot
   * of the host's 256-slot type table until the process ends, so a later load takes a new
   * reference on this type instead of registering another: the table's own reference keeps it
   * alive as long as the host runs plugins. The bus gives its reference back with its last
   * instance, so that the host's teardown frees the type as it does every other. */
  RyTypeObject* registered_type;
  /* Set at the first load and never changed: the host's table is one for the whole process. */
  const RyHostApi* host;
} g_bus = {.lock = PTHREAD_MUTEX_INITIALIZER, .call_ended = PTHREAD_COND_INITIALIZER};

static const RyHostApi* Host(void) {
  return g_bus.host;
}

static void Log(uint32_t level, const char* format, ...)
    __attribute__((format(RY_PRINTF_ARCHETYPE, 2, 3)));
static void Log(uint32_t level, const char* format, ...) {
  RyPluginObject* self = g_bus.self;
  if (self == NULL || self->host_api->WriteLogRecordV == NULL) return;
  va_list args;
  va_start(args, format);
  self->host_api->WriteLogRecordV(self, 0, level, 0, NULL, 0, format, args);
  va_end(args);
}

/* Drops one reference; the last one frees the subscription. Called with the lock held. */
static void ReleaseSubscriptionLocked(Subscription* s) {
  if (--s->references == 0) Host()->FreeMemory(g_bus.self, s);
}

static int TopicIs(const Subscription* s, const RyStringSpan* topic) {
  return s->topic_length == topic->length &&
         (topic->length == 0 || memcmp(s->topic, topic->chars, topic->length) == 0);
}

static RyStatus Subscribe(RyPluginObject* ctx, const RyStringSpan* topic, RyBusHandler handler,
                          void* context, uint64_t* out_subscription) {
  (void)ctx;
  if (out_subscription == NULL) return RY_STATUS_INVALID_ARGUMENT;
  *out_subscription = 0;
  if (topic == NULL || (topic->length != 0 && topic->chars == NULL) || handler == NULL)
    return RY_STATUS_INVALID_ARGUMENT;
  pthread_mutex_lock(&g_bus.lock);
  if (g_bus.instances == 0) {
    pthread_mutex_unlock(&g_bus.lock);
    return RY_STATUS_NOT_PERMITTED;
  }
  Subscription* s = Host()->AllocateMemory(g_bus.self, sizeof(Subscription) + topic->length + 1,
                                           TAG_SUBSCRIPTION);
  if (s == NULL) {
    pthread_mutex_unlock(&g_bus.lock);
    return RY_STATUS_OUT_OF_MEMORY;
  }
  s->handler = handler;
  s->context = context;
  s->references = 1;
  s->active = 1;
  s->topic_length = topic->length;
  if (topic->length != 0) memcpy(s->topic, topic->chars, topic->length);
  s->id = ++g_bus.last_id;
  Subscription** tail = &g_bus.first;
  while (*tail != NULL) tail = &(*tail)->next;
  *tail = s;
  *out_subscription = s->id;
  pthread_mutex_unlock(&g_bus.lock);
  Log(LEVEL_VERBOSE, "subscription %llu to \"%.*s\"", (unsigned long long)s->id, (int)topic->length,
      (const char*)topic->chars);
  return 0;
}

static RyStatus Unsubscribe(uint64_t subscription) {
  pthread_mutex_lock(&g_bus.lock);
  Subscription** link = &g_bus.first;
  while (*link != NULL && (*link)->id != subscription) link = &(*link)->next;
  Subscription* s = *link;
  if (s == NULL) {
    pthread_mutex_unlock(&g_bus.lock);
    return RY_BUS_STATUS_NO_SUBSCRIPTION;
  }
  *link = s->next;
  s->active = 0;
  /* Calls of this handler that this very thread is inside of (it unsubscribes from its own
   * handler, or from a handler it published from) cannot end before we return: wait only for
   * the others. */
  uint32_t mine = 0;
  for (const Delivery* d = t_deliveries; d != NULL; d = d->outer) mine += d->subscription == s;
  while (s->running > mine) pthread_cond_wait(&g_bus.call_ended, &g_bus.lock);
  ReleaseSubscriptionLocked(s);
  pthread_mutex_unlock(&g_bus.lock);
  Log(LEVEL_VERBOSE, "subscription %llu ended", (unsigned long long)subscription);
  return 0;
}

static RyStatus CreateMessage(RyPluginObject* ctx, const RyStringSpan* topic, const void* data,
                              uint64_t size, RyBusMessage** out_message) {
  if (out_message == NULL) return RY_STATUS_INVALID_ARGUMENT;
  *out_message = NULL;
  if (topic == NULL || (topic->length != 0 && topic->chars == NULL) ||
      (size != 0 && data == NULL) || topic->length > UINT32_MAX || size > UINT32_MAX)
    return RY_STATUS_INVALID_ARGUMENT;
  pthread_mutex_lock(&g_bus.lock);
  RyTypeObject* type = g_bus.message_type;
  if (type == NULL) {
    pthread_mutex_unlock(&g_bus.lock);
    return RY_STATUS_NOT_PERMITTED;
  }
  uint64_t sequence = ++g_bus.last_sequence;
  pthread_mutex_unlock(&g_bus.lock);

  /* One object: the message record, the topic and its 0, the data and its 0. The message needs
   * no destroy callback: everything it holds lives inside it. */
  void* body = NULL;
  RyStatus status = Host()->CreateObject(ctx, type, sizeof(RyBusMessage) + topic->length + size + 2,
                                         TAG_MESSAGE, &body, 0);
  if (status < 0) return status;
  RyBusMessage* message = body;
  char* topic_copy = (char*)(message + 1);
  uint8_t* data_copy = (uint8_t*)topic_copy + topic->length + 1;
  if (topic->length != 0) memcpy(topic_copy, topic->chars, topic->length);
  if (size != 0) memcpy(data_copy, data, size);
  message->topic.length = topic->length;
  message->topic.chars = topic_copy;
  message->sender = ctx;
  message->sequence = sequence;
  message->size = size;
  message->data = data_copy;
  *out_message = message;
  return 0;
}

static RyStatus Publish(RyBusMessage* message, uint32_t* out_delivered) {
  if (out_delivered != NULL) *out_delivered = 0;
  if (message == NULL) return RY_STATUS_INVALID_ARGUMENT;

  /* Pick the topic's subscribers, each with a reference so that it outlives an Unsubscribe
   * during the delivery. */
  Subscription* on_stack[16];
  Subscription** picked = on_stack;
  uint32_t count = 0;
  uint32_t capacity = 16;
  pthread_mutex_lock(&g_bus.lock);
  for (Subscription* s = g_bus.first; s != NULL; s = s->next) {
    if (!TopicIs(s, &message->topic)) continue;
    if (count == capacity) {
      Subscription** larger =
          Host()->AllocateMemory(g_bus.self, 2ull * capacity * sizeof *picked, TAG_DELIVERY);
      if (larger == NULL) {
        for (uint32_t i = 0; i < count; ++i) ReleaseSubscriptionLocked(picked[i]);
        if (picked != on_stack) Host()->FreeMemory(g_bus.self, picked);
        pthread_mutex_unlock(&g_bus.lock);
        return RY_STATUS_OUT_OF_MEMORY;
      }
      memcpy(larger, picked, count * sizeof *picked);
      if (picked != on_stack) Host()->FreeMemory(g_bus.self, picked);
      picked = larger;
      capacity *= 2;
    }
    ++s->references;
    picked[count++] = s;
  }
  ++g_bus.published;

  /* Call them in turn, on this thread, with the lock released around each call. */
  uint32_t delivered = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Subscription* s = picked[i];
    if (s->active) {
      ++s->running;
      Delivery delivery = {s, t_deliveries};
      t_deliveries = &delivery;
      pthread_mutex_unlock(&g_bus.lock);
      s->handler(s->context, message);
      pthread_mutex_lock(&g_bus.lock);
      t_deliveries = delivery.outer;
      --s->running;
      ++delivered;
      if (!s->active) pthread_cond_broadcast(&g_bus.call_ended);
    }
    ReleaseSubscriptionLocked(s);
  }
  g_bus.delivered += delivered;
  if (picked != on_stack) Host()->FreeMemory(g_bus.self, picked);
  pthread_mutex_unlock(&g_bus.lock);
  if (out_delivered != NULL) *out_delivered = delivered;
  return 0;
}

static const RyBusInterface kBusInterface = {
    {sizeof(RyBusInterface),
     0,
     {0x6B3E1F20u, 0x7A4Cu, 0x4D8Bu, {0x9E, 0x21, 0x5C, 0x0D, 0xB0, 0xB0, 0x50, 0x02}}},
    RY_BUS_INTERFACE_VERSION,
    Subscribe,
    Unsubscribe,
    CreateMessage,
    Publish,
};

/* "RyBusMessage" in UTF-16, the name of the messages' type. */
static const uint16_t kMessageTypeName[] = {'R', 'y', 'B', 'u', 's', 'M',
                                            'e', 's', 's', 'a', 'g', 'e'};

static RyStatus Load(RyPluginObject* self) {
  const RyHostApi* host = self->host_api;
  uint8_t identity[16];
  memcpy(identity, &kRyBusPluginIdentity, sizeof identity);
  RySetIdentity(self, identity);

  pthread_mutex_lock(&g_bus.lock);
  g_bus.host = host;
  if (g_bus.self == NULL) g_bus.self = self;
  RyStatus status = 0;
  if (g_bus.message_type == NULL && g_bus.registered_type != NULL) {
    host->RetainObject(g_bus.registered_type);
    g_bus.message_type = g_bus.registered_type;
  } else if (g_bus.message_type == NULL) {
    RyStringSpan name = {sizeof kMessageTypeName, kMessageTypeName};
    status = host->CreateType(self, &name, NULL, &g_bus.message_type);
    g_bus.registered_type = g_bus.message_type;
  }
  pthread_mutex_unlock(&g_bus.lock);
  if (status < 0) {
    Log(LEVEL_ERROR, "the message type could not be registered: 0x%016llX",
        (unsigned long long)status);
    return status;
  }
  status = host->RegisterInterface(self, &kBusInterface.header);
  if (status < 0) return status;

  /* The bus has no work of its own to finish: it serves until it is unloaded. */
  RyInterfaceDescriptor* console = NULL;
  if (host->FindInterface(&kRyConsolePluginIdentity, &kRyConsoleInterfaceGuid, &console) == 0) {
    ((const RyConsoleInterface*)console)->WorkDone(self);
    host->ReleaseObject(console);
  }
  Log(LEVEL_INFO, "bus ready");
  return 0;
}

static void Unload(void) {
  pthread_mutex_lock(&g_bus.lock);
  unsigned long long published = g_bus.published, delivered = g_bus.delivered;
  pthread_mutex_unlock(&g_bus.lock);
  Log(LEVEL_INFO, "bus closing: %llu messages published, %llu deliveries", published, delivered);
}

/* The last instance is gone: nobody holds the bus interface any more, so nobody can unsubscribe
 * what is still subscribed; give it back. */
static void FinalRelease(RyPluginObject* self) {
  pthread_mutex_lock(&g_bus.lock);
  if (g_bus.host == NULL) g_bus.host = self->host_api;
  if (g_bus.self == self) g_bus.self = NULL; /* its records stop; the bus goes on */
  if (--g_bus.instances == 0) {
    while (g_bus.first != NULL) {
      Subscription* s = g_bus.first;
      g_bus.first = s->next;
      Host()->FreeMemory(self, s);
    }
    if (g_bus.message_type != NULL) Host()->ReleaseObject(g_bus.message_type);
    g_bus.message_type = NULL;
  }
  pthread_mutex_unlock(&g_bus.lock);
}

RYBUS_EXPORT RyStatus SaPluginEntry(RyPluginObject* self, uint32_t reason, void* info) {
  (void)info;
  switch (reason) {
    case RY_ENTRY_LOAD:
      /* Counted before anything can fail: a failed load still gets its final release. */
      pthread_mutex_lock(&g_bus.lock);
      ++g_bus.instances;
      pthread_mutex_unlock(&g_bus.lock);
      return Load(self);
    case RY_ENTRY_UNLOAD: Unload(); return 0;
    case RY_ENTRY_FINAL_RELEASE: FinalRelease(self); return 0;
    default: return 0;
  }
}
