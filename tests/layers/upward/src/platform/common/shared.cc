// Fixture: the shared platform code may include the interface and itself, not a backend.
#include "platform/common/utf_codec.h"
#include "platform/posix/errors_posix.h"
#include "platform/types.h"
