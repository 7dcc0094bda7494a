// Fixture: the runtime reaches up into strings/ and host/, two upward includes.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "strings/string_object.h"
  #  include <host/command_line.h>
