#include "plugins/plugin_driver.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "logring/log_writer.h"
#include "platform/process.h"
#include "plugins/interfaces.h"
#include "runtime/alloc_tag.h"
#include "runtime/objects.h"
#include "strings/string_builder.h"
#include "trace/trace_point.h"

namespace ry {

namespace {

constexpr char16_t kRycon[] = u"rycon";
constexpr char16_t kRyconFile[] = u"rycon.dll";
constexpr char16_t kRyscm[] = u"ryscm";
constexpr char16_t kRyscmFile[] = u"ryscm.dll";
constexpr char16_t kRyservletloader[] = u"ryservletloader";
constexpr char16_t kRyservletloaderFile[] = u"ryservletloader.dll";

constexpr StringSpan Span16(const char16_t* text, uint64_t bytes) {
  return {bytes, text};
}
#define RY_SPAN16(text) Span16(text, sizeof(text) - sizeof(char16_t))

constexpr char16_t kPluginTypeName[] = u"Plugin";
constexpr char16_t kPluginInterfaceTypeName[] = u"PluginInterface";

constexpr char16_t kMainOption[] = u"--main";
constexpr uint64_t kMainOptionLength = sizeof kMainOption - sizeof(char16_t);  // 12 bytes

bool IsMainOption(const StringObject* argument) {
  return argument != nullptr && argument->text.length == kMainOptionLength &&
         std::memcmp(argument->text.chars, kMainOption, kMainOptionLength) == 0;
}

bool SameText(const StringSpan& a, const StringSpan& b) {
  return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

const char16_t* Chars16(const StringObject* string) {
  return static_cast<const char16_t*>(string->text.chars);
}

// Chooses, loads and records the main plugin. Traces its own failures.
Status LoadMainPlugin(uint32_t argc, StringObject* const* argv) {
  const StringObject* chosen = nullptr;
  for (uint32_t i = 0; i < argc; ++i) {
    if (!IsMainOption(argv[i])) continue;
    if (i + 1 == argc) {
      RY_TRACE(SelectionMainIsLast, kMainOption);
      return StatusInvalidArgument;
    }
    chosen = argv[i + 1];  // examined itself as the walk goes on
  }
  if (chosen == nullptr) {
    RY_TRACE(SelectionNoMain, kMainOption);
    return StatusInvalidArgument;
  }
  const PluginTableRow* row = nullptr;
  for (const PluginTableRow& candidate : MainPluginTable) {
    if (SameText(candidate.name, chosen->text)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    RY_TRACE(SelectionUnknownName, Chars16(chosen));
    return StatusInvalidArgument;
  }

  StringObject* name = nullptr;
  Status status = CreateStringUtf16(&row->name, &name, kPluginNameTag);
  if (IsFailure(status) || name == nullptr) {
    RY_TRACE(SelectionNameFailed);
    return StatusOutOfMemory;
  }
  StringObject* path = nullptr;
  status = BuildModulePath(&row->file, &path);
  if (IsFailure(status)) {
    RY_TRACE(SelectionPathFailed, TraceStatus(status));
  } else {
    PluginObject* plugin = nullptr;
    status = LoadPlugin(name, path, &plugin);
    if (IsFailure(status)) {
      RY_TRACE(SelectionLoadFailed, Chars16(name), Chars16(path), TraceStatus(status));
    } else {
      std::atomic_ref<uint8_t>(PluginPrefixOf(plugin)->host_owned)
          .store(1, std::memory_order_relaxed);
      MainPlugin = plugin;
    }
  }
  if (path != nullptr) ReleaseObject(path);
  ReleaseObject(name);
  return status;
}

// Finds the main plugin's run interface and runs it.
Status RunMainPlugin(uint32_t argc, StringObject* const* argv) {
  void* found = nullptr;
  Status status = FindInterface(MainPlugin, &kRunInterfaceGuid, &found);
  if (IsFailure(status)) {
    RY_TRACE(DriverNoRunInterface, TraceStatus(status));
    return status;
  }
  // Judged by the size the host allocated, not by the copy's size field, which the plugin owns.
  auto* run = static_cast<RyRunInterface*>(found);
  if (InterfaceBodySize(found) < sizeof(RyRunInterface) || run->Run == nullptr) {
    ReleaseObject(found);
    RY_TRACE(DriverNoRunInterface, TraceStatus(StatusNotRegistered));
    return StatusNotRegistered;
  }
  status = run->Run(argc, argv);
  ReleaseObject(found);
  return status;
}

}  // namespace

const PluginTableRow MainPluginTable[kMainPluginTableRows] = {
    {RY_SPAN16(kRycon), RY_SPAN16(kRyconFile)},
    {RY_SPAN16(kRyscm), RY_SPAN16(kRyscmFile)},
    {RY_SPAN16(kRyservletloader), RY_SPAN16(kRyservletloaderFile)},
};

PluginObject* MainPlugin = nullptr;

Status RegisterPluginTypes(uint32_t argc, StringObject* const* argv) {
  Status status = CreateLoggerType(&g_logger_type);
  if (IsFailure(status)) {
    RY_TRACE(LoggerTypeFailed, TraceStatus(status));
    g_logger_type = nullptr;
    RY_TRACE(DriverLoggerTypeMissing, TraceStatus(status));
    return status;
  }
  SetPluginStartArguments(argc, argv);

  const StringSpan plugin_name = RY_SPAN16(kPluginTypeName);
  const TypeDescriptor plugin = {sizeof(TypeDescriptor), 0, nullptr, DestroyPlugin,
                                 kPluginPrefixSize,      0};
  status = CreateType(&plugin_name, &plugin, &g_plugin_type);
  if (IsFailure(status)) {
    RY_TRACE(PluginTypeFailed, TraceStatus(status));
    g_plugin_type = nullptr;
    RY_TRACE(DriverPluginTypeMissing, TraceStatus(status));
    return status;
  }
  // Log records written for a plugin carry its name and version from its prefix.
  SetLogPluginSource(
      {g_plugin_type, offsetof(PluginPrefix, name), offsetof(PluginPrefix, version)});

  const StringSpan interface_name = RY_SPAN16(kPluginInterfaceTypeName);
  const TypeDescriptor interface = {sizeof(TypeDescriptor), 0, nullptr, DestroyPluginInterface,
                                    kInterfacePrefixSize,   0};
  status = CreateType(&interface_name, &interface, &g_plugin_interface_type);
  if (IsFailure(status)) {
    RY_TRACE(PluginInterfaceTypeFailed, TraceStatus(status));
    g_plugin_interface_type = nullptr;
    RY_TRACE(DriverPluginTypeMissing, TraceStatus(status));
  }
  return status;
}

void ReleasePluginTypes() {
  if (g_plugin_interface_type != nullptr) ReleaseObject(g_plugin_interface_type);
  if (g_plugin_type != nullptr) ReleaseObject(g_plugin_type);
  if (g_logger_type != nullptr) ReleaseObject(g_logger_type);
}

Status PluginDriver(uint32_t argc, StringObject* const* argv) {
  RY_TRACE(DriverBegin);
  RY_TRACE(DriverTypesBegin);
  Status result = RegisterPluginTypes(argc, argv);
  RY_TRACE(DriverTypesEnd, TraceStatus(result));
  if (IsFailure(result)) {
    RY_TRACE(DriverNoTypes, TraceStatus(result));
    RY_TRACE(DriverRunAbandoned, TraceStatus(result));
  } else {
    result = LoadMainPlugin(argc, argv);
    if (IsFailure(result)) {
      RY_TRACE(DriverSelectionFailed, TraceStatus(result));
      RY_TRACE(DriverRunAbandoned, TraceStatus(result));
    } else {
      result = RunMainPlugin(argc, argv);
    }
  }

  RY_TRACE(DriverUnloadBegin);
  if (MainPlugin != nullptr) (void)UnloadPlugin(MainPlugin);
  RY_TRACE(DriverUnloadEnd);
  ReleasePluginTypes();
  RY_TRACE(DriverEnd);
  return result;
}

Status BuildModulePath(const StringSpan* file, StringObject** out) {
  *out = nullptr;
  const platform::UnicodeText& image = platform::GetProcessParameters().ImagePathName;
  const uint64_t file_length = file->length;
  const uint64_t image_length = image.length;
  if (file_length > UINT64_MAX - image_length) {
    RY_TRACE(ModulePathOverflow);
    return StatusOverflow;
  }
  const uint64_t total = file_length + image_length;
  if (total > UINT64_MAX - 2) {
    RY_TRACE(ModulePathTerminatorOverflow);
    return StatusOverflow;
  }

  StringBuilder builder = {};
  uint64_t capacity = total + 2 > kMinBuilderCapacity ? total + 2 : kMinBuilderCapacity;
  capacity &= ~uint64_t{1};  // a UTF-16 builder's capacity is even
  Status status = InitStringBuilderUtf16(&builder, capacity, kPluginPathTag);
  if (IsFailure(status)) {
    RY_TRACE(ModulePathBuilderFailed, TraceStatus(status));
    return status;
  }

  const uint64_t units = image_length / 2;
  uint64_t separator = units;
  for (uint64_t i = units; i-- > 0;) {
    if (image.buffer[i] == platform::kPathSeparator) {
      separator = i;
      break;
    }
  }
  if (image_length < 2 || separator == units) {
    const uint16_t shown = image_length > 0xFFFF ? 0xFFFE : static_cast<uint16_t>(image_length);
    RY_TRACE(ModulePathNoSeparator, trace::CountedWStr{shown, image.buffer},
             TraceStatus(StatusNotFound));
    (void)ReleaseStringBuilderUtf16(&builder);
    return StatusNotFound;
  }

  const StringSpan folder = {separator * 2, image.buffer};
  status = AppendStringUtf16(&builder, &folder);
  if (IsFailure(status)) {
    RY_TRACE(ModulePathFolderFailed, TraceStatus(status));
    (void)ReleaseStringBuilderUtf16(&builder);
    return status;
  }
  const auto* file_chars = static_cast<const char16_t*>(file->chars);
  if (file_length >= 2 && file_chars[0] != platform::kPathSeparator) {
    status = AppendRepeatedUtf16(&builder, platform::kPathSeparator, 1);
    if (IsFailure(status)) {
      RY_TRACE(ModulePathSeparatorFailed, TraceStatus(status));
      (void)ReleaseStringBuilderUtf16(&builder);
      return status;
    }
  }
  status = AppendStringUtf16(&builder, file);
  if (IsFailure(status)) {
    RY_TRACE(ModulePathFileFailed, TraceStatus(status));
    (void)ReleaseStringBuilderUtf16(&builder);
    return status;
  }
  *out = builder.buffer;
  return StatusSuccess;
}

}  // namespace ry
