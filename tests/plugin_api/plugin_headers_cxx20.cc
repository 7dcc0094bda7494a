// The plugin headers compile as strict C++20, and the host's own names for their layouts are the
// very same types: what a plugin compiles against is what the host reads and writes.
#include <cstddef>
#include <type_traits>

#include "plugin-api/ry_host_api.h"
#include "plugins/host_api.h"
#include "plugins/interfaces.h"
#include "plugins/plugin.h"
#include "runtime/type_table.h"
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

// A C++ plugin calls the table with C++ character literals.
RyStatus RyCxxCheckFormat(const RyHostApi* api, RyStringBuilder* builder, ...);
RyStatus RyCxxCheckFormat(const RyHostApi* api, RyStringBuilder* builder, ...) {
  va_list args;
  va_start(args, builder);
  RyStatus status = api->AppendFormatUtf16(builder, u"%d", args);
  va_end(args);
  return status;
}
