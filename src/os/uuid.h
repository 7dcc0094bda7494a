// Random identifiers: fresh version-4 UUIDs from the system's random-number generator.
//
// Byte order: the 16 bytes are in the octet order of RFC 9562 (RFC 4122), not in the GUID layout
// the platform uses for its Guid type (little-endian first three fields). Octet 6 carries the
// version in its high nibble (0100) and octet 8 the variant in its two highest bits (10). Written
// as text, the octets go in order, 0 to 15, as 8-4-4-4-12 hex digits (FormatUuid), so the third
// group starts with 4 and the fourth with 8, 9, a or b. Reading the bytes as a platform Guid
// would swap the first three groups.
//
// The random bytes come from ProcessPrng, which the runtime start-up resolves (a required
// import); GenerateUuid is only called once the runtime is up. Any thread may call it; it keeps
// no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"

namespace ry {

inline constexpr size_t kUuidBytes = 16;
inline constexpr size_t kUuidTextBytes = 37;  // 36 characters and a terminating 0

// Fills out (16 bytes) with a version-4 UUID. version must be 4: otherwise error trace
// RandomIdentifierBadVersion with it, StatusInvalidArgument, and the 16 bytes untouched. When no
// random bytes can be had: error traces RandomBytesFailed (the last error) and
// RandomIdentifierFailed (the status), the 16 bytes all zero, and a failure (the platform's
// error, or StatusUnexpectedResult when the generator left none).
[[nodiscard]] Status GenerateUuid(uint32_t version, uint8_t* out);

// Writes the 16 bytes as lowercase text in octet order, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx",
// with a terminating 0, into text (kUuidTextBytes bytes).
void FormatUuid(const uint8_t* uuid, char* text);

}  // namespace ry
