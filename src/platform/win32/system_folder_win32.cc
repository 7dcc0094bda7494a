// The system folder is the system's own.

#include "platform/system_folder.h"

#include "platform/win32/native_calls.h"

namespace platform {

uint32_t GetSystemDirectoryW(char16_t* buffer, uint32_t size) {
  return ::GetSystemDirectoryW(reinterpret_cast<wchar_t*>(buffer), size);
}

}  // namespace platform
