#include "plugins/secondary_plugins.h"

#include <atomic>
#include <cstring>

#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "trace/trace_point.h"

namespace ry {

namespace {

constexpr char16_t kRybus[] = u"rybus";
constexpr char16_t kRybusFile[] = u"rybus.dll";
constexpr char16_t kRycomms[] = u"rycomms";
constexpr char16_t kRycommsFile[] = u"rycomms.dll";

constexpr char16_t kPlugOption[] = u"--plug";
constexpr uint64_t kPlugOptionLength = sizeof kPlugOption - sizeof(char16_t);  // 12 bytes

bool IsPlugOption(const StringObject* argument) {
  return argument != nullptr && argument->text.length == kPlugOptionLength &&
         std::memcmp(argument->text.chars, kPlugOption, kPlugOptionLength) == 0;
}

const char16_t* Chars16(const StringObject* string) {
  return static_cast<const char16_t*>(string->text.chars);
}

bool IsMainPlugin(PluginObject* caller) {
  return MainPlugin != nullptr && caller == MainPlugin;
}

void MarkHostOwned(PluginObject* plugin) {
  std::atomic_ref<uint8_t>(PluginPrefixOf(plugin)->host_owned).store(1, std::memory_order_relaxed);
}

const PluginTableRow* FindRow(const StringObject* name) {
  if (name == nullptr) return nullptr;
  for (const PluginTableRow& row : SecondaryPluginTable)
    if (row.name.length == name->text.length &&
        std::memcmp(row.name.chars, name->text.chars, row.name.length) == 0)
      return &row;
  return nullptr;
}

// Loads the plugin of one table row; traces its own failures.
Status LoadRow(const PluginTableRow* row, PluginObject** plugin) {
  StringObject* name = nullptr;
  Status status = CreateStringUtf16(&row->name, &name, kPluginNameTag);
  if (IsFailure(status) || name == nullptr) {
    RY_TRACE(SecondaryNameFailed);
    return StatusOutOfMemory;
  }
  StringObject* path = nullptr;
  status = BuildModulePath(&row->file, &path);
  if (IsFailure(status)) {
    RY_TRACE(SecondaryPathFailed, TraceStatus(status));
  } else {
    status = LoadPlugin(name, path, plugin);
    if (IsFailure(status))
      RY_TRACE(SecondaryLoadFailed, Chars16(name), Chars16(path), TraceStatus(status));
  }
  if (path != nullptr) ReleaseObject(path);
  ReleaseObject(name);
  return status;
}

// Unloads the entries one at a time from the end, so that an entry call that reaches the table
// again finds it consistent.
void UnloadAll() {
  while (SecondaryPlugins.count > 0) {
    PluginObject* plugin = SecondaryPlugins.plugins[--SecondaryPlugins.count];
    SecondaryPlugins.plugins[SecondaryPlugins.count] = nullptr;
    (void)UnloadPlugin(plugin);
  }
}

}  // namespace

const PluginTableRow SecondaryPluginTable[kSecondaryPluginTableRows] = {
    {{sizeof kRybus - 2, kRybus}, {sizeof kRybusFile - 2, kRybusFile}},
    {{sizeof kRycomms - 2, kRycomms}, {sizeof kRycommsFile - 2, kRycommsFile}},
};

SecondaryPluginSet SecondaryPlugins = {};

Status LoadSecondaryPlugins(PluginObject* caller, uint32_t count, StringObject* const* args,
                            PluginLoadCallback callback, uintptr_t context) {
  if (!IsMainPlugin(caller)) {
    RY_TRACE(SecondaryLoadNotMain);
    return StatusNotPermitted;
  }
  if (count == 0) return StatusSuccess;

  Status status = StatusSuccess;
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsPlugOption(args[i])) continue;
    if (i + 1 == count) {
      RY_TRACE(SecondaryPlugIsLast, kPlugOption);
      status = StatusInvalidArgument;
      break;
    }
    if (SecondaryPlugins.count >= kMaxSecondaryPlugins) {
      RY_TRACE(SecondaryTableFull);
      status = StatusOutOfRange;
      break;
    }
    PluginObject* plugin = nullptr;
    const PluginTableRow* row = FindRow(args[i + 1]);
    if (row == nullptr) {
      RY_TRACE(SecondaryUnknownName, args[i + 1] != nullptr ? Chars16(args[i + 1]) : nullptr);
      status = StatusInvalidArgument;
    } else {
      status = LoadRow(row, &plugin);
      // Owned by the host from here on: the callback may not unload it through the table.
      if (plugin != nullptr) MarkHostOwned(plugin);
    }
    if (callback != nullptr) callback(status, plugin, context);
    if (IsFailure(status)) {
      RY_TRACE(SecondaryFailedAllUnloaded, TraceStatus(status));
      break;
    }
    // The entry call or the callback may have loaded further plugins meanwhile.
    if (SecondaryPlugins.count >= kMaxSecondaryPlugins) {
      (void)UnloadPlugin(plugin);
      RY_TRACE(SecondaryTableFull);
      status = StatusOutOfRange;
      RY_TRACE(SecondaryFailedAllUnloaded, TraceStatus(status));
      break;
    }
    SecondaryPlugins.plugins[SecondaryPlugins.count++] = plugin;
  }
  if (!IsFailure(status)) return status;
  UnloadAll();
  return status;
}

Status UnloadSecondaryPlugins(PluginObject* caller) {
  if (!IsMainPlugin(caller)) {
    RY_TRACE(SecondaryUnloadNotMain);
    return StatusNotPermitted;
  }
  UnloadAll();
  return StatusSuccess;
}

bool IsHostOwnedPlugin(PluginObject* plugin) {
  return std::atomic_ref<uint8_t>(PluginPrefixOf(plugin)->host_owned)
             .load(std::memory_order_relaxed) != 0;
}

}  // namespace ry
