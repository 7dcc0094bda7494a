#include "base/status.h"

namespace ry {
namespace {

struct NamedStatus {
  Status value;
  const char* name;
};

constexpr NamedStatus kNames[] = {
    {StatusSuccess, "StatusSuccess"},
    {StatusUnsupported, "StatusUnsupported"},
    {StatusOutOfMemory, "StatusOutOfMemory"},
    {StatusInvalidArgument, "StatusInvalidArgument"},
    {StatusNotRegistered, "StatusNotRegistered"},
    {StatusNotPermitted, "StatusNotPermitted"},
    {StatusUnexpectedResult, "StatusUnexpectedResult"},
    {StatusOutOfRange, "StatusOutOfRange"},
    {StatusVariableNotFound, "StatusVariableNotFound"},
    {StatusBufferTooSmall, "StatusBufferTooSmall"},
    {StatusTimeout, "StatusTimeout"},
    {StatusOverflow, "StatusOverflow"},
    {StatusNotFound, "StatusNotFound"},
    {StatusNameTooLong, "StatusNameTooLong"},
    {StatusInvalidName, "StatusInvalidName"},
    {StatusFormatInvalidArgument, "E_INVALIDARG"},
    {StatusFormatInsufficientBuffer, "STRSAFE_E_INSUFFICIENT_BUFFER"},
};

}  // namespace

const char* StatusName(Status s) {
  for (const NamedStatus& n : kNames)
    if (n.value == s) return n.name;
  uint64_t v = static_cast<uint64_t>(s);
  uint64_t shape = v & 0xFFFFFFFF00000000ull;
  if (shape == 0x8300080000000000ull) return "Win32Error";
  if (shape == 0x8500080000000000ull) return "NtStatus";
  return nullptr;
}

}  // namespace ry
