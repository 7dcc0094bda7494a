#include "base/status.h"

namespace ry {
namespace {

struct NamedStatus {
  Status value;
  const char* name;
};

constexpr NamedStatus kNames[] = {
    {StatusSuccess, "StatusSuccess"},
#define RY_STATUS(name, c_name, code, text) {Status##name, "Status" #name},
#define RY_PLATFORM_STATUS(name, c_name, value, platform_name, text) {Status##name, #platform_name},
#include "base/status.def"
#undef RY_STATUS
#undef RY_PLATFORM_STATUS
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
