// The host operation table that every Plugin object body points to (plugin-api/ry_host_api.h):
// constant data in the host image, the same for every plugin, valid for the life of the process.
// A slot whose operation the host does not provide yet is null. Any thread may call any slot at
// any time; each operation keeps its own thread contract and failure state. Slots whose
// operation the host uses itself drop the arguments the table marks as ignored and pass the
// others on unchanged.
#pragma once

#include "plugin-api/ry_host_api.h"

namespace ry {

using HostApi = RyHostApi;

extern const HostApi g_host_api;

}  // namespace ry
