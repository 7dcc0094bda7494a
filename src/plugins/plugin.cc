#include "plugins/plugin.h"

#include <atomic>
#include <cstring>

#include "base/intrusive_list.h"
#include "loader/module_loader.h"
#include "plugins/host_api.h"
#include "plugins/host_log.h"
#include "plugins/interfaces.h"
#include "plugins/plugin_index.h"
#include "plugins/version_report.h"
#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "strings/encoding.h"
#include "trace/trace_point.h"

namespace ry {

PluginList g_plugin_list = {{}, {&g_plugin_list.head, &g_plugin_list.head}};
TypeObject* g_plugin_type = nullptr;

namespace {

// Read by every load, possibly on plugin threads; written by the driver before the first load.
std::atomic<uint32_t> g_start_argc{0};
std::atomic<StringObject* const*> g_start_argv{nullptr};

const char16_t* Chars16(const StringObject* string) {
  return static_cast<const char16_t*>(string->text.chars);
}
const char* Chars8(const StringObject* string) {
  return string != nullptr ? static_cast<const char*>(string->text.chars) : nullptr;
}

// True when two adjacent UTF-16 characters of text are both full stops. Texts shorter than
// 4 bytes are not examined.
bool HasDotDot(const StringSpan* text) {
  uint64_t units = text->length / 2;
  if (text->length < 4) return false;
  const auto* chars = static_cast<const char16_t*>(text->chars);
  for (uint64_t i = 0; i + 1 < units; ++i)
    if (chars[i] == u'.' && chars[i + 1] == u'.') return true;
  return false;
}

void SetState(PluginPrefix* prefix, PluginState state) RY_REQUIRES(g_plugin_list.lock) {
  prefix->state = state;
}

// Makes the interface list of a new Plugin object empty: no other thread can see the object yet.
void InitializeInterfaceList(PluginPrefix* prefix) RY_NO_THREAD_SAFETY_ANALYSIS {
  InitializeRwLock(&prefix->interface_lock);
  InitializeListHead(&prefix->interfaces);
}

// Takes a linked plugin off the PluginList, unless it is no longer in state from. True when it
// was taken off.
bool UnlinkPlugin(PluginPrefix* prefix, PluginState from) {
  ExclusiveLock hold(&g_plugin_list.lock);
  bool linked = prefix->state == from;
  if (linked) {
    RemoveEntry(&prefix->link);
    UnindexPlugin(PluginOfLink(&prefix->link));
    SetState(prefix, kPluginUnloaded);
  }
  return linked;
}

}  // namespace

void SetPluginStartArguments(uint32_t argc, StringObject* const* argv) {
  g_start_argc.store(argc, std::memory_order_relaxed);
  g_start_argv.store(argv, std::memory_order_release);
}

PluginPrefix* PluginPrefixOf(PluginObject* plugin) {
  return static_cast<PluginPrefix*>(GetObjectPrefix(plugin));
}

bool IsPluginObject(void* body) {
  ObjectHeader* header = CheckedHeaderOfBody(body);
  if (g_plugin_type != nullptr && header->type_index == g_plugin_type->index) return true;
  RY_TRACE(PluginWrongObjectType, header->type_index,
           g_plugin_type != nullptr ? g_plugin_type->index : uint8_t{0});
  return false;
}

PluginObject* PluginOfLink(ListLink* link) {
  auto* header = reinterpret_cast<ObjectHeader*>(reinterpret_cast<char*>(link) +
                                                 g_plugin_type->descriptor.prefix_size);
  return static_cast<PluginObject*>(BodyOfHeader(header));
}

Status LoadPlugin(const StringObject* name, const StringObject* path, PluginObject** out) {
  *out = nullptr;
  Status status;
  PluginObject* body = nullptr;
  PluginPrefix* prefix = nullptr;
  // Why the module was refused for its signature, for the failure's log line; empty otherwise.
  char refusal[kRefusalTextSize];
  refusal[0] = '\0';

  if (HasDotDot(SpanOf(path))) {
    RY_TRACE(PluginPathHasDotDot, Chars16(path));
    status = StatusInvalidName;
    goto failed;
  }
  RY_TRACE(PluginLoadBegin, Chars16(name), Chars16(path));

  {
    void* created = nullptr;
    status = CreateObject(g_plugin_type, kPluginBodySize, kPluginObjectTag, &created, 0);
    if (IsFailure(status)) {
      RY_TRACE(PluginObjectFailed, TraceStatus(status));
      goto failed;
    }
    body = static_cast<PluginObject*>(created);
  }
  body->host_api = &g_host_api;
  prefix = PluginPrefixOf(body);
  InitializeInterfaceList(prefix);

  status = ConvertUtf16ToUtf8(0, SpanOf(name), &prefix->name, kPluginNameTag);
  if (IsFailure(status)) {
    RY_TRACE(PluginNameFailed, TraceStatus(status));
    goto failed;
  }

  status = CreateStringUtf16(SpanOf(path), &prefix->module_path, kPluginPathTag);
  if (IsFailure(status) || prefix->module_path == nullptr) {
    prefix->module_path = nullptr;
    RY_TRACE(PluginPathCopyFailed);
    status = StatusOutOfMemory;
    goto failed;
  }
  // The copy is what the module loader reads: check it too, in case the caller's text changed
  // after the first check.
  if (HasDotDot(SpanOf(prefix->module_path))) {
    RY_TRACE(PluginPathHasDotDot, Chars16(prefix->module_path));
    status = StatusInvalidName;
    goto failed;
  }

  status = LoadModule(SpanOf(prefix->module_path), kLoadSignedOnly, &prefix->module,
                      &prefix->image_size);
  if (IsFailure(status)) {
    RY_TRACE(PluginModuleFailed, Chars16(prefix->module_path), TraceStatus(status));
    DescribeSignatureRefusal(refusal, sizeof refusal);
    goto failed;
  }

  status = GetFileVersionString(prefix->module, &prefix->version);
  if (IsFailure(status)) {
    RY_TRACE(PluginVersionFailed, TraceStatus(status));
    goto failed;
  }

  prefix->entry =
      reinterpret_cast<PluginEntryFunction>(FindExport(prefix->module, "SaPluginEntry"));
  if (prefix->entry == nullptr) {
    RY_TRACE(PluginNoEntry);
    status = StatusNotFound;
    goto failed;
  }

  {
    PluginStartInfo info = {sizeof(PluginStartInfo), g_start_argc.load(std::memory_order_relaxed),
                            g_start_argv.load(std::memory_order_acquire)};
    {
      ExclusiveLock hold(&g_plugin_list.lock);
      InsertAtEnd(&g_plugin_list.head, &prefix->link);
      IndexLinkedPlugin(body);
      SetState(prefix, kPluginLoading);
    }

    status = prefix->entry(body, kEntryLoad, &info);
    if (IsFailure(status)) {
      RY_TRACE(PluginEntryFailed, TraceStatus(status));
      goto failed;
    }
  }

  {
    ExclusiveLock hold(&g_plugin_list.lock);
    ReindexPlugin(body);  // the identity the load call set
    SetState(prefix, kPluginLoaded);
  }
  RY_TRACE(PluginLoaded, Chars8(prefix->name), Chars8(prefix->version));
  *out = body;
  WriteHostLogLine(kLogLevelInformation, "Loaded %ls plugin (%hs)", Chars16(name),
                   Chars8(prefix->version));
  return status;

failed:
  // A module refused for its signature says why after the status, so that whoever reads the log
  // learns it without the trace.
  if (refusal[0] != '\0')
    WriteHostLogLine(kLogLevelError, "Failed to load %ls plugin: 0x%016llX (%hs)", Chars16(name),
                     static_cast<unsigned long long>(status), static_cast<const char*>(refusal));
  else
    WriteHostLogLine(kLogLevelError, "Failed to load %ls plugin: 0x%016llX", Chars16(name),
                     static_cast<unsigned long long>(status));
  if (body == nullptr) return status;
  if (UnlinkPlugin(prefix, kPluginLoading)) {
    // Interfaces the failed load call registered would keep the object alive for ever.
    DropPluginInterfaces(prefix);
  }
  ReleaseObject(body);
  return status;
}

Status UnloadPlugin(PluginObject* plugin) {
  PluginPrefix* prefix = PluginPrefixOf(plugin);
  RY_TRACE(PluginUnloadBegin, Chars8(prefix->name), Chars8(prefix->version));
  if (!UnlinkPlugin(prefix, kPluginLoaded)) {
    RY_TRACE(PluginNotLoaded);
    return StatusInvalidArgument;
  }
  DropPluginInterfaces(prefix);
  (void)prefix->entry(plugin, kEntryUnload, nullptr);
  RY_TRACE(PluginUnloadEnd, Chars8(prefix->name), Chars8(prefix->version));
  WriteHostLogLine(kLogLevelInformation, "Unloaded %hs plugin", Chars8(prefix->name));
  ReleaseObject(plugin);
  return StatusSuccess;
}

void DestroyPlugin(void* body) {
  auto* plugin = static_cast<PluginObject*>(body);
  PluginPrefix* prefix = PluginPrefixOf(plugin);
  // No registration may bring the object back from here on (there is nothing to drop: every
  // path to the last reference dropped the interfaces already).
  {
    ExclusiveLock hold(&prefix->interface_lock);
    prefix->interfaces_closed = 1;
  }
  if (prefix->entry != nullptr) (void)prefix->entry(plugin, kEntryFinalRelease, nullptr);
  if (prefix->name != nullptr) ReleaseObject(prefix->name);
  if (prefix->version != nullptr) ReleaseObject(prefix->version);
  if (prefix->module_path != nullptr) ReleaseObject(prefix->module_path);
}

}  // namespace ry
