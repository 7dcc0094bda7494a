// Fixture: tools/ stands outside the order and may include anything.
#include "host/host_main.h"
