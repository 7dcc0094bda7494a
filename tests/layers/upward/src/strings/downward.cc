// Fixture: strings/ may include itself, the runtime and the plugin headers below it.
#include "strings/string_object.h"

#include "plugin-api/ry_strings.h"
#include "runtime/objects.h"
#include "string_builder.h"
