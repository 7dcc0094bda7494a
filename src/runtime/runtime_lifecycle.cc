#include "runtime/runtime_lifecycle.h"

#include <cstring>

#include "loader/module_loader.h"
#include "platform/errors.h"
#include "platform/memory.h"
#include "runtime/builtin_types.h"
#include "runtime/object_header.h"
#include "runtime/object_tracker.h"
#include "runtime/objects.h"
#include "runtime/tag_stats.h"
#include "runtime/type_table.h"
#include "trace/trace_point.h"

namespace ry {

ProcessPrngFunction g_process_prng = nullptr;

namespace {

constexpr char16_t kPrimitivesModule[] = u"bcryptprimitives.dll";
constexpr char kProcessPrng[] = "ProcessPrng";

DynamicModule g_dynamic_modules[] = {
    {{sizeof kPrimitivesModule - 2, kPrimitivesModule}, nullptr, 2},
};

DynamicImport g_dynamic_imports[] = {
    {&g_dynamic_modules[0],
     {sizeof kProcessPrng - 1, kProcessPrng},
     reinterpret_cast<void**>(&g_process_prng),
     1},
};

constexpr char16_t kTypeName[] = u"Type";
constexpr char16_t kAllocName[] = u"Alloc";
constexpr char16_t kStringUtf8Name[] = u"StringUTF8";
constexpr char16_t kStringUtf16Name[] = u"StringUTF16";

constexpr StringSpan SpanOf(const char16_t* text, size_t units) {
  return {units * 2, text};
}

// The Type body the first CreateType reads as the type of "Type" itself: index 0, no prefix, no
// callbacks. Its instance count takes the creation of "Type", which so does not count itself.
alignas(16) uint8_t g_bootstrap_type_body[kBootstrapTypeBodySize];

const char16_t* ModuleName(const DynamicModule* module) {
  return static_cast<const char16_t*>(module->file.chars);
}

const char* ExportName(const DynamicImport* row) {
  return static_cast<const char*>(row->export_name.chars);
}

// Loads every module (a failure is reported, not fatal) and resolves every import row.
bool ResolveImports() {
  for (DynamicModule& module : g_dynamic_modules) {
    Status status = LoadModule(&module.file, module.load_flags, &module.handle, nullptr);
    if (IsFailure(status))
      RY_TRACE(ImportModuleLoadFailed, ModuleName(&module), TraceStatus(status));
  }
  for (DynamicImport& row : g_dynamic_imports) {
    if (row.module->handle == nullptr) {
      if (!row.required) continue;
      RY_TRACE(ImportModuleNotLoaded, ModuleName(row.module), ExportName(&row));
      return false;
    }
    void* address = FindExport(row.module->handle, ExportName(&row));
    *row.variable = address;
    if (address == nullptr) {
      if (row.required) {
        RY_TRACE(ImportRequiredExportMissing, ModuleName(row.module), ExportName(&row));
        return false;
      }
      RY_TRACE(ImportOptionalExportMissing, ModuleName(row.module), ExportName(&row));
    }
  }
  return true;
}

void SetUpStatistics() {
  RY_TRACE(StatisticsSetupBegin);
  std::memset(TagStats, 0, sizeof TagStats);
  if (!platform::VirtualLock(TagStats, sizeof TagStats))
    RY_TRACE(StatisticsVirtualLockFailed, platform::GetLastError());
  RY_TRACE(StatisticsSetupEnd, uint64_t{0});
}

void SetUpTracker() {
  RY_TRACE(ObjectTrackerSetupBegin);
  for (TrackerBucket& bucket : ObjectTracker) InitializeTrackerBucket(&bucket);
}

// Registers "Type" from nothing, then "Alloc".
Status RegisterCoreTypes() {
  std::memset(g_bootstrap_type_body, 0, sizeof g_bootstrap_type_body);
  g_type_type = reinterpret_cast<TypeObject*>(g_bootstrap_type_body);
  StringSpan type_name = SpanOf(kTypeName, 4);
  Status status = CreateType(&type_name, nullptr, &g_type_type);
  if (IsFailure(status)) {
    RY_TRACE(ObjectTypeTypeFailed, TraceStatus(status));
    g_type_type = nullptr;
    return status;
  }
  StringSpan alloc_name = SpanOf(kAllocName, 5);
  status = CreateType(&alloc_name, nullptr, &g_alloc_type);
  if (IsFailure(status)) {
    RY_TRACE(ObjectAllocTypeFailed, TraceStatus(status));
    g_alloc_type = nullptr;
  }
  return status;
}

// Reports every tracked object: a Type object as the type it describes with its peak, anything
// else as a leak. Reads the buckets without their locks: nothing else runs now.
void ReportObjects() RY_NO_THREAD_SAFETY_ANALYSIS {
  for (TrackerBucket& bucket : ObjectTracker) {
    for (TrackerLink* link = bucket.head.next; link != &bucket.head; link = link->next) {
      ObjectHeader* header = HeaderOfLink(link);
      void* body = BodyOfHeader(header);
      CheckedHeaderOfBody(body);
      TypeObject* type = CheckedTypeOf(header);
      const auto* type_name = static_cast<const char16_t*>(type->name.chars);
      if (type == g_type_type) {
        auto* described = static_cast<TypeObject*>(body);
        RY_TRACE(ObjectTypeReport, static_cast<const char16_t*>(described->name.chars),
                 static_cast<uint64_t>(described->peak_instances));
      } else {
        RY_TRACE(ObjectStillAlive, type_name, reinterpret_cast<uint64_t>(body),
                 static_cast<uint32_t>(header->strong), static_cast<uint32_t>(header->weak));
      }
    }
  }
}

void ReleaseTypes() {
  if (g_alloc_type != nullptr) ReleaseObject(g_alloc_type);
  for (int slot = static_cast<int>(kTypeTableSlots) - 1; slot >= 0; --slot) {
    if (g_type_table.slots[slot] != nullptr) ReleaseObject(g_type_table.slots[slot]);
  }
  ReleaseObject(g_type_type);  // "Type" goes last: every other Type object counted on it
  g_type_table.count = 0;
}

void ReportTags() {
  for (const TagStatsEntry& entry : TagStats) {
    if (entry.tag == 0) continue;
    uint8_t t[4];
    std::memcpy(t, &entry.tag, 4);
    if (entry.bytes_in_use != 0)
      RY_TRACE(StatisticsTagInUse, t[0], t[1], t[2], t[3],
               static_cast<uint64_t>(entry.peak_bytes_in_use),
               static_cast<uint64_t>(entry.bytes_in_use));
    else
      RY_TRACE(StatisticsTagIdle, t[0], t[1], t[2], t[3],
               static_cast<uint64_t>(entry.peak_bytes_in_use));
  }
}

}  // namespace

Status StartRuntime() {
  RY_TRACE(HostStartRuntimeBegin);
  if (!ResolveImports()) {
    RY_TRACE(HostImportsFailed, TraceStatus(StatusNotFound));
    RY_TRACE(HostStartRuntimeEnd, TraceStatus(StatusNotFound));
    return StatusNotFound;
  }
  SetUpStatistics();
  SetUpTracker();

  Status status = RegisterCoreTypes();
  RY_TRACE(ObjectCoreTypesDone, TraceStatus(status));
  if (IsFailure(status)) {
    RY_TRACE(HostCoreTypesFailed, TraceStatus(status));
    RY_TRACE(HostStartRuntimeEnd, TraceStatus(status));
    return status;
  }

  StringSpan utf8_name = SpanOf(kStringUtf8Name, 10);
  status = CreateType(&utf8_name, nullptr, &g_string_utf8_type);
  if (IsFailure(status)) {
    RY_TRACE(StringRegisterUtf8TypeFailed, TraceStatus(status));
    g_string_utf8_type = nullptr;
    RY_TRACE(HostStringTypeFailed, TraceStatus(status));
    RY_TRACE(HostStartRuntimeEnd, TraceStatus(status));
    return status;
  }
  StringSpan utf16_name = SpanOf(kStringUtf16Name, 11);
  status = CreateType(&utf16_name, nullptr, &g_string_utf16_type);
  if (IsFailure(status)) {
    RY_TRACE(StringRegisterUtf16TypeFailed, TraceStatus(status));
    g_string_utf16_type = nullptr;
    RY_TRACE(HostStringTypeFailed, TraceStatus(status));
    RY_TRACE(HostStartRuntimeEnd, TraceStatus(status));
    return status;
  }
  RY_TRACE(HostStartRuntimeEnd, uint64_t{0});
  return StatusSuccess;
}

void StopRuntime() {
  RY_TRACE(HostStopRuntimeBegin);
  if (g_string_utf16_type != nullptr) ReleaseObject(g_string_utf16_type);
  if (g_string_utf8_type != nullptr) ReleaseObject(g_string_utf8_type);
  RY_TRACE(ObjectTypeTeardownBegin);
  if (g_type_type != nullptr) {
    ReportObjects();
    ReleaseTypes();
  }
  RY_TRACE(ObjectTypeTeardownEnd);
  RY_TRACE(StatisticsTagReportBegin);
  ReportTags();
  RY_TRACE(StatisticsTagReportEnd);
  RY_TRACE(HostStopRuntimeEnd);
}

}  // namespace ry
