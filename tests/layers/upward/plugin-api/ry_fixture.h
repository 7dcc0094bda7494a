/* Fixture: a plugin header includes its neighbour by bare name. */
#include "ry_types.h"
