// A small program that the module tests copy into folder trees of their own, as an installed
// ryhost would sit in one, to see what it loads from where. Prints one fact per line.
//
//   module_probe load FLAGS NAME [EXPORT...]   LoadModule with the host's flag bits, then
//                                             FindExport for each name
//   module_probe system-folder                 GetSystemDirectoryW
//   module_probe code-integrity                the code-integrity query (class 103)

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader/module_loader.h"
#include "platform/code_integrity.h"
#include "platform/system_folder.h"

namespace {

std::u16string Widen(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p != 0; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

int Load(int argc, char** argv) {
  if (argc < 4) return 2;
  auto flags = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  std::u16string name = Widen(argv[3]);
  ry::StringSpan span{name.size() * 2, name.c_str()};
  platform::HMODULE module = nullptr;
  ry::Status status = ry::LoadModule(&span, flags, &module, nullptr);
  std::printf("status 0x%016" PRIx64 "\n", static_cast<uint64_t>(status));
  if (module == nullptr) return 0;
  for (int i = 4; i < argc; ++i) {
    void* address = ry::FindExport(module, argv[i]);
    std::printf("export %s %s\n", argv[i], address != nullptr ? "found" : "missing");
  }
  return 0;
}

int SystemFolder() {
  char16_t buffer[4096];
  uint32_t n = platform::GetSystemDirectoryW(buffer, 4096);
  std::string narrow;
  for (uint32_t i = 0; i < n && i < 4096; ++i) narrow.push_back(static_cast<char>(buffer[i]));
  std::printf("system-folder %s\n", narrow.c_str());
  return 0;
}

int CodeIntegrity() {
  platform::SYSTEM_CODEINTEGRITY_INFORMATION info{8, 0};
  platform::NTSTATUS status = platform::NtQuerySystemInformation(
      platform::SystemCodeIntegrityInformation, &info, sizeof info, nullptr);
  std::printf("status 0x%08" PRIx32 " options 0x%" PRIx32 "\n", static_cast<uint32_t>(status),
              info.CodeIntegrityOptions);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "load") return Load(argc, argv);
  if (command == "system-folder") return SystemFolder();
  if (command == "code-integrity") return CodeIntegrity();
  return 2;
}
