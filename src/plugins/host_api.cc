#include "plugins/host_api.h"

#include "logring/log_reader.h"
#include "logring/log_record.h"
#include "logring/log_writer.h"
#include "logring/logger.h"
#include "os/environment.h"
#include "os/events.h"
#include "os/thread_name.h"
#include "os/uuid.h"
#include "plugins/interfaces.h"
#include "plugins/plugin.h"
#include "plugins/secondary_plugins.h"
#include "runtime/allocator.h"
#include "runtime/objects.h"
#include "runtime/type_table.h"
#include "strings/compare.h"
#include "strings/encoding.h"
#include "strings/format.h"
#include "strings/replace.h"
#include "strings/sanitize.h"
#include "strings/search.h"
#include "strings/split.h"
#include "strings/string_builder.h"
#include "strings/string_object.h"
#include "trace/trace_point.h"

// Each slot whose operation the host also uses itself drops the arguments the table marks as
// ignored (the context value, reserved values) and passes the others on unchanged; the slots that
// take a Plugin object check its type first.

namespace ry {
namespace {

uint32_t SlotFreeMemory(RyPluginObject*, void* pointer) {
  return pointer != nullptr ? static_cast<uint32_t>(FreeMemory(pointer)) : 0;
}

void* SlotAllocateMemory(RyPluginObject*, uint64_t size, RyAllocTag tag) {
  return AllocateMemory(size, tag);
}

RyStatus SlotCreateType(RyPluginObject*, const RyStringSpan* name,
                        const RyTypeDescriptor* descriptor, RyTypeObject** out) {
  return CreateType(name, descriptor, out);
}

RyStatus SlotCreateObject(RyPluginObject*, RyTypeObject* type, uint64_t body_size, RyAllocTag tag,
                          void** out, uint64_t construct_argument) {
  return CreateObject(type, body_size, tag, out, construct_argument);
}

RyStatus SlotRegisterInterface(RyPluginObject* ctx, const RyInterfaceDescriptor* descriptor) {
  if (ctx == nullptr || descriptor == nullptr) return StatusInvalidArgument;
  return RegisterInterface(ctx, descriptor);
}

RyStatus SlotFindInterface(const void* identity, const RyGuid* interface_guid,
                           RyInterfaceDescriptor** out) {
  if (out == nullptr) return StatusInvalidArgument;
  *out = nullptr;
  if (identity == nullptr || interface_guid == nullptr) return StatusInvalidArgument;
  void* found = nullptr;
  Status status = FindInterface(identity, interface_guid, &found);
  *out = static_cast<RyInterfaceDescriptor*>(found);
  return status;
}

RyStatus SlotLoadPlugin(RyPluginObject*, RyStringObject* name, RyStringObject* module_path,
                        uint64_t, RyPluginObject** out) {
  if (out == nullptr) return StatusInvalidArgument;
  *out = nullptr;
  if (name == nullptr || module_path == nullptr) return StatusInvalidArgument;
  return LoadPlugin(name, module_path, out);
}

RyStatus SlotUnloadPlugin(RyPluginObject*, RyPluginObject* plugin) {
  if (plugin == nullptr || !IsPluginObject(plugin)) return StatusInvalidArgument;
  // The main plugin's and the secondary plugins' references belong to the host.
  if (IsHostOwnedPlugin(plugin)) {
    RY_TRACE(PluginHostOwned);
    return StatusNotPermitted;
  }
  return UnloadPlugin(plugin);
}

RyStatus SlotLoadSecondaryPlugins(RyPluginObject* ctx, uint32_t count, RyStringObject* const* args,
                                  RyPluginLoadCallback callback, uintptr_t context) {
  if (args == nullptr && count != 0) return StatusInvalidArgument;
  return LoadSecondaryPlugins(ctx, count, args, callback, context);
}

RyStatus SlotUnloadSecondaryPlugins(RyPluginObject* ctx) {
  return UnloadSecondaryPlugins(ctx);
}

RyStatus SlotCreateStringUtf8(RyPluginObject*, const RyStringSpan* source, uint64_t,
                              RyStringObject** out, RyAllocTag tag) {
  return CreateStringUtf8(source, out, tag);
}

RyStatus SlotCreateStringUtf16(RyPluginObject*, const RyStringSpan* source, uint64_t,
                               RyStringObject** out, RyAllocTag tag) {
  return CreateStringUtf16(source, out, tag);
}

RyStatus SlotInitStringBuilderUtf8(RyPluginObject*, RyStringBuilder* builder, uint64_t capacity,
                                   RyAllocTag tag) {
  return InitStringBuilderUtf8(builder, capacity, tag);
}

RyStatus SlotInitStringBuilderUtf16(RyPluginObject*, RyStringBuilder* builder, uint64_t capacity,
                                    RyAllocTag tag) {
  return InitStringBuilderUtf16(builder, capacity, tag);
}

RyStatus SlotConvertUtf8ToUtf16(RyPluginObject*, uint32_t flags, const RyStringSpan* source,
                                RyStringObject** out, RyAllocTag tag) {
  return ConvertUtf8ToUtf16(flags, source, out, tag);
}

RyStatus SlotConvertUtf16ToUtf8(RyPluginObject*, uint32_t flags, const RyStringSpan* source,
                                RyStringObject** out, RyAllocTag tag) {
  return ConvertUtf16ToUtf8(flags, source, out, tag);
}

RyStatus SlotReplaceStringsUtf8(RyPluginObject* ctx, const RyStringSpan* text,
                                const RyReplacementRule* rules, uint32_t count,
                                RyStringObject** out, RyAllocTag tag) {
  return ReplaceStringsUtf8(ctx, text, rules, count, out, tag);
}

RyStatus SlotReplaceStringsUtf16(RyPluginObject* ctx, const RyStringSpan* text,
                                 const RyReplacementRule* rules, uint32_t count,
                                 RyStringObject** out, RyAllocTag tag) {
  return ReplaceStringsUtf16(ctx, text, rules, count, out, tag);
}

RyStatus SlotReplaceStringUtf8(RyPluginObject* ctx, const RyStringSpan* text, uint32_t ignore_case,
                               const RyStringSpan* pattern, const RyStringSpan* replacement,
                               RyStringObject** out, RyAllocTag tag) {
  return ReplaceStringUtf8(ctx, text, ignore_case, pattern, replacement, out, tag);
}

RyStatus SlotReplaceStringUtf16(RyPluginObject* ctx, const RyStringSpan* text, uint32_t ignore_case,
                                const RyStringSpan* pattern, const RyStringSpan* replacement,
                                RyStringObject** out, RyAllocTag tag) {
  return ReplaceStringUtf16(ctx, text, ignore_case, pattern, replacement, out, tag);
}

RyStatus SlotSanitizeStringUtf8(RyPluginObject* ctx, const RyStringSpan* text,
                                const RyReplacementRule* rules, uint32_t count,
                                RyStringObject** out, RyAllocTag tag) {
  return SanitizeStringUtf8(ctx, text, rules, count, out, tag);
}

RyStatus SlotSanitizeStringUtf16(RyPluginObject* ctx, const RyStringSpan* text,
                                 const RyReplacementRule* rules, uint32_t count,
                                 RyStringObject** out, RyAllocTag tag) {
  return SanitizeStringUtf16(ctx, text, rules, count, out, tag);
}

RyStatus SlotCreateSyncEvent(RyPluginObject* ctx, RyHandle* out, uint32_t auto_reset,
                             uint32_t initially_signalled) {
  return CreateSyncEvent(ctx, out, auto_reset, initially_signalled);
}

RyStatus SlotReadEnvironmentVariable(RyPluginObject* ctx, const RyStringSpan* name,
                                     RyStringObject** out, RyAllocTag tag) {
  return ReadEnvironmentVariable(ctx, name, out, tag);
}

void SlotWriteLogRecordV(RyPluginObject* ctx, uint32_t category, uint32_t level, uint32_t flags,
                         const char* source, uint32_t source_number, const char* format,
                         va_list args) {
  WriteLogRecordV(ctx, category, level, flags, source, source_number, format, args);
}

RyStatus SlotCreateLogger(RyPluginObject*, void** out, uint32_t size) {
  return CreateLogger(out, size);
}

RyStatus SlotAttachLogger(RyPluginObject*, void* logger) {
  return AttachLogger(logger);
}

void SlotDetachLogger(RyPluginObject*, void* logger) {
  DetachLogger(logger);
}

uint32_t SlotWaitForLogRecords(RyPluginObject*, void* logger, RyHandle second, uint64_t timeout) {
  return WaitForLogRecords(logger, second, timeout);
}

uint32_t SlotReadLogRecords(RyPluginObject*, void* logger, RyLogRecordCallback callback,
                            void* user) {
  return ReadLogRecords(logger, callback, user);
}

}  // namespace

// Filled by name, so the compiler checks every slot against the table's declaration; a slot left
// out is null.
const HostApi g_host_api = {
    .size = RY_HOST_API_SIZE,
    .FreeMemory = SlotFreeMemory,
    .AllocateMemory = SlotAllocateMemory,
    .ReleaseObject = ReleaseObject,
    .RetainObject = RetainObject,
    .RetainWeakReference = RetainWeakReference,
    .ReleaseWeakReference = ReleaseWeakReference,
    .UpgradeWeakReference = UpgradeWeakReference,
    .CreateType = SlotCreateType,
    .CreateObject = SlotCreateObject,
    .GetObjectType = GetObjectType,
    .GetObjectPrefix = GetObjectPrefix,
    .GetObjectAllocationSize = GetObjectAllocationSize,
    .RegisterInterface = SlotRegisterInterface,
    .FindInterface = SlotFindInterface,
    .LoadPlugin = SlotLoadPlugin,
    .UnloadPlugin = SlotUnloadPlugin,
    .LoadSecondaryPlugins = SlotLoadSecondaryPlugins,
    .UnloadSecondaryPlugins = SlotUnloadSecondaryPlugins,
    .CreateStringUtf8 = SlotCreateStringUtf8,
    .CreateStringUtf16 = SlotCreateStringUtf16,
    .EqualStringsUtf8 = EqualStringsUtf8,
    .EqualStringsUtf16 = EqualStringsUtf16,
    .FindStringUtf8 = FindStringUtf8,
    .FindStringUtf16 = FindStringUtf16,
    .FindLastStringUtf8 = FindLastStringUtf8,
    .FindLastStringUtf16 = FindLastStringUtf16,
    .SplitAtFirstUtf8 = SplitAtFirstUtf8,
    .SplitAtFirstUtf16 = SplitAtFirstUtf16,
    .SplitAtLastUtf8 = SplitAtLastUtf8,
    .SplitAtLastUtf16 = SplitAtLastUtf16,
    .InitStringBuilderUtf8 = SlotInitStringBuilderUtf8,
    .InitStringBuilderUtf16 = SlotInitStringBuilderUtf16,
    .ReleaseStringBuilderUtf8 = ReleaseStringBuilderUtf8,
    .ReleaseStringBuilderUtf16 = ReleaseStringBuilderUtf16,
    .AppendStringUtf8 = AppendStringUtf8,
    .AppendStringUtf16 = AppendStringUtf16,
    .AppendRepeatedUtf8 = AppendRepeatedUtf8,
    .AppendRepeatedUtf16 = AppendRepeatedUtf16,
    .AppendFormatUtf8 = AppendFormatUtf8,
    .AppendFormatUtf16 = AppendFormatUtf16,
    .ConvertUtf8ToUtf16 = SlotConvertUtf8ToUtf16,
    .ConvertUtf16ToUtf8 = SlotConvertUtf16ToUtf8,
    .ValidateUtf8 = ValidateUtf8,
    .ValidateUtf16 = ValidateUtf16,
    .ReplaceStringsUtf8 = SlotReplaceStringsUtf8,
    .ReplaceStringsUtf16 = SlotReplaceStringsUtf16,
    .ReplaceStringUtf8 = SlotReplaceStringUtf8,
    .ReplaceStringUtf16 = SlotReplaceStringUtf16,
    .SanitizeStringUtf8 = SlotSanitizeStringUtf8,
    .SanitizeStringUtf16 = SlotSanitizeStringUtf16,
    .CreateSyncEvent = SlotCreateSyncEvent,
    .CloseSyncEvent = CloseSyncEvent,
    .SetSyncEvent = SetSyncEvent,
    .ResetSyncEvent = ResetSyncEvent,
    .IsSyncEventSet = IsSyncEventSet,
    .WaitForSyncEvent = WaitForSyncEvent,
    .WaitForAnySyncEvent = WaitForAnySyncEvent,
    .WriteLogRecordV = SlotWriteLogRecordV,
    .CreateLogger = SlotCreateLogger,
    .AttachLogger = SlotAttachLogger,
    .DetachLogger = SlotDetachLogger,
    .WaitForLogRecords = SlotWaitForLogRecords,
    .ReadLogRecords = SlotReadLogRecords,
    .UnpackLogRecord = UnpackLogRecord,
    .PackLogRecord = PackLogRecord,
    .SetThreadName = SetThreadName,
    .GenerateUuid = GenerateUuid,
    .ReadEnvironmentVariable = SlotReadEnvironmentVariable,
    .WriteEnvironmentVariable = WriteEnvironmentVariable,
    .DeleteEnvironmentVariable = DeleteEnvironmentVariable,
};

}  // namespace ry
