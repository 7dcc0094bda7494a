/* The example plugins' interfaces compile as strict C11, as the plugin headers do. */
#include "ry_bus.h"
#include "ry_console.h"

_Static_assert(sizeof(RyBusMessage) == 48, "RyBusMessage");
