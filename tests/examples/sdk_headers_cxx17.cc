// The SDK's C++ header and the example plugins' interfaces compile as strict C++17 without
// exceptions or RTTI, the oldest and plainest C++ a plugin may be built with.
#include "ry_bus.h"
#include "ry_console.h"
#include "ry_plugin.hpp"

static_assert(sizeof(ryhost::Ref<RyStringObject>) == 2 * sizeof(void*));
static_assert(!std::is_copy_constructible_v<ryhost::Ref<RyStringObject>>);
static_assert(std::is_nothrow_move_constructible_v<ryhost::Ref<RyStringObject>>);
static_assert(std::is_nothrow_move_constructible_v<ryhost::Logger>);
