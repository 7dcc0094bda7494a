// The plugin headers compile as strict C++20, and the host's own names for their layouts are the
// very same types: what a plugin compiles against is what the host reads and writes.
#include <cstddef>
#include <type_traits>

#include "plugin-api/ry_host_api.h"
#include "plugin-api/ry_plugin.hpp"
#include "plugin-api/ry_status.h"
#include "plugins/host_api.h"
#include "plugins/interfaces.h"
#include "plugins/plugin.h"
#include "runtime/type_table.h"
#include "base/status.h"
#include "strings/string_builder.h"
#include "strings/string_object.h"

static_assert(std::is_same_v<ry::PluginObject, RyPluginObject>);
static_assert(std::is_same_v<ry::PluginStartInfo, RyPluginStartInfo>);
static_assert(std::is_same_v<ry::InterfaceDescriptor, RyInterfaceDescriptor>);
static_assert(std::is_same_v<ry::HostApi, RyHostApi>);
static_assert(std::is_same_v<ry::StringObject, RyStringObject>);
static_assert(std::is_same_v<ry::StringBuilder, RyStringBuilder>);
static_assert(std::is_same_v<ry::TypeObject, RyTypeObject>);
static_assert(std::is_standard_layout_v<RyHostApi> && std::is_trivial_v<RyHostApi>);
static_assert(sizeof(RyHostApi) == 568 && offsetof(RyHostApi, FreeMemory) == 8);
static_assert(offsetof(RyPluginObject, host_api) == 16);
static_assert(ry::kRunInterfaceGuid.data1 == 0xCAF4A5F5u && ry::kRunInterfaceGuid.data4[7] == 0x79);
// The Plugin prefix fills the prefix area the "Plugin" type is registered with.
static_assert(sizeof(ry::PluginPrefix) == ry::kPluginPrefixSize);

// Every status of the host's list has the host's value under its name in the plugins' C header,
// and the C++ header's names are the same values.
#define RY_STATUS(name, c_name, code, text) \
  static_assert(RY_STATUS_##c_name == ry::Status##name, "RY_STATUS_" #c_name);
#define RY_PLATFORM_STATUS(name, c_name, value, platform_name, text) \
  static_assert(RY_STATUS_##c_name == ry::Status##name, "RY_STATUS_" #c_name);
#include "base/status.def"
#undef RY_STATUS
#undef RY_PLATFORM_STATUS
static_assert(RY_STATUS_SUCCESS == ry::StatusSuccess);
static_assert(std::is_same_v<RyStatus, ry::Status>);
static_assert(ryhost::kStatusUnsupported == ry::StatusUnsupported);
static_assert(ryhost::kStatusOutOfMemory == ry::StatusOutOfMemory);
static_assert(ryhost::kStatusInvalidArgument == ry::StatusInvalidArgument);
static_assert(ryhost::kStatusNotRegistered == ry::StatusNotRegistered);
static_assert(ryhost::kStatusNotFound == ry::StatusNotFound);

// A C++ plugin calls the table with C++ character literals.
RyStatus RyCxxCheckFormat(const RyHostApi* api, RyStringBuilder* builder, ...);
RyStatus RyCxxCheckFormat(const RyHostApi* api, RyStringBuilder* builder, ...) {
  va_list args;
  va_start(args, builder);
  RyStatus status = api->AppendFormatUtf16(builder, u"%d", args);
  va_end(args);
  return status;
}
