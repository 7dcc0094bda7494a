#include "os/uuid.h"

#include <cstring>

#include "platform/errors.h"
#include "runtime/runtime_lifecycle.h"
#include "trace/trace_point.h"

namespace ry {

Status GenerateUuid(uint32_t version, uint8_t* out) {
  if (version != 4) {
    RY_TRACE(RandomIdentifierBadVersion, version);
    return StatusInvalidArgument;
  }
  // The generator sets no error of its own: a stale one must not be reported as its failure.
  platform::SetLastError(0);
  if (g_process_prng(out, kUuidBytes) == 0) {
    uint32_t error = platform::GetLastError();
    RY_TRACE(RandomBytesFailed, error);
    Status status = error != 0 ? StatusFromWin32Error(error) : StatusUnexpectedResult;
    std::memset(out, 0, kUuidBytes);
    RY_TRACE(RandomIdentifierFailed, static_cast<uint64_t>(status));
    return status;
  }
  out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
  uint8_t g6 = out[6];
  uint8_t g7 = out[7];
  out[6] = static_cast<uint8_t>(0x40 | (g7 & 0x0F));
  out[7] = g6;
  return StatusSuccess;
}

void FormatUuid(const uint8_t* uuid, char* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char* p = text;
  for (size_t i = 0; i < kUuidBytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kDigits[uuid[i] >> 4];
    *p++ = kDigits[uuid[i] & 0xF];
  }
  *p = 0;
}

}  // namespace ry
