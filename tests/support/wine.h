// Whether the tests run under wine, which implements the Windows calls but not all that stands
// behind them: it loads unsigned modules whatever the signature policy says.
#pragma once

#include "platform/modules.h"
#include "platform/resources.h"

namespace ry::test {

inline bool RunningUnderWine() {
#if defined(_WIN32)
  platform::HMODULE ntdll = platform::GetModuleHandleW(u"ntdll.dll");
  return ntdll != nullptr && platform::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace ry::test
