#include "loader/module_loader.h"

#include <cstdarg>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/modules.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

// Room for the path of a refused trust-store entry in its trace message (longer ones are cut).
constexpr size_t kTrustEntryPathSize = 512;

Status StatusOfLastError(uint32_t error) {
  return error != platform::ERROR_SUCCESS ? StatusFromWin32Error(error) : StatusUnexpectedResult;
}

// printf into text (size bytes), always NUL-terminated, cut to fit.
void FormatInto(char* text, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = platform::_vsnprintf(text, size - 1, format, args);
  va_end(args);
  text[n < 0 ? size - 1 : static_cast<size_t>(n)] = '\0';
}

// A key id as the trust store names its file: 32 lowercase hex digits.
void KeyIdText(const uint8_t* id, char text[2 * RY_SIGNATURE_KEY_ID_SIZE + 1]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < RY_SIGNATURE_KEY_ID_SIZE; ++i) {
    text[2 * i] = kHex[id[i] >> 4];
    text[2 * i + 1] = kHex[id[i] & 0xF];
  }
  text[2 * RY_SIGNATURE_KEY_ID_SIZE] = '\0';
}

}  // namespace

Status LoadModule(const StringSpan* file, uint32_t flags, platform::HMODULE* out_handle,
                  uint64_t* out_size) {
  *out_handle = nullptr;
  if (out_size != nullptr) *out_size = 0;

  uint32_t load_flags = 0;
  if ((flags & kLoadSignedOnly) != 0) load_flags |= platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET;
  if ((flags & kLoadFromSystemFolder) != 0) load_flags |= platform::LOAD_LIBRARY_SEARCH_SYSTEM32;
  const char16_t* name = file != nullptr ? static_cast<const char16_t*>(file->chars) : nullptr;

  platform::HMODULE module = platform::LoadLibraryExW(name, nullptr, load_flags);
  if (module == nullptr) {
    uint32_t error = platform::GetLastError();
    if (error == platform::ERROR_INVALID_IMAGE_HASH) {
      char entry[kTrustEntryPathSize];
      platform::TrustRefusal refusal = platform::GetLoadTrustRefusal(entry, sizeof entry);
      if (refusal != platform::TrustRefusal::kNone)
        RY_TRACE(ModuleTrustStoreRefused, static_cast<const char*>(entry),
                 platform::TrustRefusalName(refusal));
      char reason[kRefusalTextSize];
      if (DescribeSignatureRefusal(reason, sizeof reason))
        RY_TRACE(ModuleSignatureRefused, name, static_cast<const char*>(reason));
      platform::SetLastError(error);
    }
    RY_TRACE(ModuleLoadFailed, name, error);
    return StatusOfLastError(error);
  }

  if (out_size != nullptr) {
    platform::MODULEINFO info{};
    if (!platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info,
                                           sizeof info)) {
      uint32_t error = platform::GetLastError();
      RY_TRACE(ModuleInformationFailed, error);
      platform::FreeLibrary(module);
      return StatusOfLastError(error);
    }
    *out_size = info.SizeOfImage;
  }
  *out_handle = module;
  return StatusSuccess;
}

bool DescribeSignatureRefusal(char* text, size_t size) {
  if (size == 0) return false;
  text[0] = '\0';
  platform::SignatureRefusal refusal;
  platform::GetLoadSignatureRefusal(&refusal);
  char key[2 * RY_SIGNATURE_KEY_ID_SIZE + 1];
  KeyIdText(refusal.key_id, key);
  switch (refusal.check) {
    case platform::SignatureCheck::kValid:
    case platform::SignatureCheck::kOutOfResources: return false;
    case platform::SignatureCheck::kUnsigned:
      FormatInto(text, size, "it has no signature block");
      break;
    case platform::SignatureCheck::kDamagedBlock:
      FormatInto(text, size, "its signature block is damaged");
      break;
    case platform::SignatureCheck::kUnknownKey:
      FormatInto(text, size, "it is signed by key %s, which the trust store lacks", key);
      break;
    case platform::SignatureCheck::kBadSignature:
      FormatInto(text, size, "its signature does not match its bytes (key %s)", key);
      break;
    case platform::SignatureCheck::kRetiredVersion:
      FormatInto(text, size, "its signature block is of version %u, no longer accepted",
                 RY_SIGNATURE_RETIRED_VERSION);
      break;
    case platform::SignatureCheck::kBytesAfterBlock:
      FormatInto(text, size,
                 "it has %llu byte%s after its signature block, outside the signed range",
                 static_cast<unsigned long long>(refusal.bytes_after_block),
                 refusal.bytes_after_block == 1 ? "" : "s");
      break;
    case platform::SignatureCheck::kUntrustedStore: {
      char entry[kTrustEntryPathSize];
      platform::TrustRefusal trust = platform::GetLoadTrustRefusal(entry, sizeof entry);
      FormatInto(text, size, "the trust store is refused: %s %s", entry,
                 platform::TrustRefusalName(trust));
      break;
    }
  }
  return true;
}

void* FindExport(platform::HMODULE module, const char* name) {
  void* address = platform::GetProcAddress(module, name);
  if (address == nullptr) RY_TRACE(ModuleExportNotFound, name, platform::GetLastError());
  return address;
}

void ReportRefusedMapping(const char* file) {
  RY_TRACE(ModuleMappingRefused, file);
}

}  // namespace ry
