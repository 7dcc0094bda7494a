/* The C headers of module loading and signing compile as C11 (their layout checks included). */

#include "platform/signed_image.h"
#include "plugin-api/ry_string_span.h"

/* Referenced so that the unit is not empty of definitions. */
const unsigned ry_signature_block_size_in_c = (unsigned)sizeof(RySignatureBlock);
const unsigned ry_string_span_size_in_c = (unsigned)sizeof(RyStringSpan);
