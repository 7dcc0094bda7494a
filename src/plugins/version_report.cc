#include "plugins/version_report.h"

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/little_endian.h"
#include "platform/resources.h"
#include "runtime/objects.h"
#include "strings/encoding.h"
#include "strings/format.h"
#include "strings/string_builder.h"
#include "trace/trace_point.h"

namespace ry {
namespace {

inline constexpr uint64_t kMaxBoundedCount = 0x7fffffff;
// Room for "\StringFileInfo\LLLLCCCC\FileVersion" and more.
inline constexpr uint64_t kKeyCharacters = 50;

inline constexpr uint32_t kCodePageUtf16 = 1200;
inline constexpr uint32_t kCodePageUtf8 = 65001;

inline constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kFixedInfoMinSize = 52;

// The characters of a text value in front of its first 0, within the value's units (the
// resource reader guarantees a 0 among them).
uint64_t Utf16TextBytes(const void* value, uint32_t units) {
  const auto* chars = static_cast<const uint8_t*>(value);
  uint64_t i = 0;
  while (i < units && platform::ReadLe16(chars + 2 * i) != 0) ++i;
  return 2 * i;
}

uint64_t Utf8TextBytes(const void* value, uint32_t units) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  const uint64_t limit = uint64_t{units} * 2;
  uint64_t i = 0;
  while (i < limit && bytes[i] != 0) ++i;
  return i;
}

// The "FileVersion" text of the translation's table as a new string object in *text, or
// *text null. Returns false when the search must stop here and fall back to the fixed version.
bool ReadTableVersion(const void* resource, uint16_t language, uint16_t code_page,
                      StringObject** text) {
  *text = nullptr;
  char16_t key[kKeyCharacters];
  // The key always fits; a cut key would only make the query below fail.
  (void)FormatBoundedUtf16(key, kKeyCharacters, u"\\StringFileInfo\\%04x%04x\\FileVersion",
                           static_cast<unsigned>(language), static_cast<unsigned>(code_page));
  void* value = nullptr;
  uint32_t units = 0;
  if (!platform::VerQueryValueW(resource, key, &value, &units)) return true;
  if (code_page == kCodePageUtf16) {
    const StringSpan span{Utf16TextBytes(value, units), value};
    Status status = ConvertUtf16ToUtf8(0, &span, text, kVersionTag);
    if (IsFailure(status)) RY_TRACE(VersionUtf16TextNotConverted, TraceStatus(status));
    return true;
  }
  const StringSpan span{Utf8TextBytes(value, units), value};
  Status status = CreateStringUtf8(&span, text, kVersionTag);
  if (IsFailure(status)) {
    RY_TRACE(VersionUtf8TextCopyFailed);
    return false;
  }
  return true;
}

// The text of the first usable translation: a new string (possibly empty) or null.
StringObject* ReadTranslatedVersion(const void* resource) {
  void* list = nullptr;
  uint32_t bytes = 0;
  if (!platform::VerQueryValueW(resource, u"\\VarFileInfo\\Translation", &list, &bytes)) {
    RY_TRACE(VersionTranslationQueryFailed);
    return nullptr;
  }
  const auto* pairs = static_cast<const uint8_t*>(list);
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    const uint16_t language = platform::ReadLe16(pairs + 4 * i);
    const uint16_t code_page = platform::ReadLe16(pairs + 4 * i + 2);
    if (code_page != kCodePageUtf16 && code_page != kCodePageUtf8) continue;
    StringObject* text = nullptr;
    if (!ReadTableVersion(resource, language, code_page, &text)) return nullptr;
    // A converted or copied text ends the search, even an empty one.
    if (text != nullptr) return text;
  }
  return nullptr;
}

// The fixed file version as "a.b.c.d".
Status ReadFixedVersion(platform::HMODULE module, StringObject** out) {
  Status status = StatusSuccess;
  void* value = nullptr;
  uint32_t bytes = 0;
  const void* resource = FindVersionResource(module);
  if (resource == nullptr) {
    RY_TRACE(VersionFallbackNoResource);
    status = StatusFromWin32Error(platform::ERROR_RESOURCE_NOT_FOUND);
  } else if (!platform::VerQueryValueW(resource, u"\\", &value, &bytes)) {
    RY_TRACE(VersionFallbackRootQueryFailed);
    status = StatusFromWin32Error(platform::ERROR_RESOURCE_DATA_NOT_FOUND);
  } else if (value == nullptr || bytes < kFixedInfoMinSize ||
             platform::ReadLe32(static_cast<const uint8_t*>(value)) != kFixedInfoSignature) {
    RY_TRACE(VersionFallbackBadFixedInfo);
    status = StatusFromWin32Error(platform::ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  if (IsFailure(status)) {
    RY_TRACE(VersionFallbackFailed, TraceStatus(status));
    return status;
  }
  const auto* fixed = static_cast<const uint8_t*>(value);
  const uint32_t most = platform::ReadLe32(fixed + 8);
  const uint32_t least = platform::ReadLe32(fixed + 12);

  StringBuilder builder;
  status = InitStringBuilderUtf8(&builder, 10, kVersionTag);
  if (IsFailure(status)) {
    RY_TRACE(VersionBuilderFailed, TraceStatus(status));
    return status;
  }
  status = AppendFormattedUtf8(&builder, "%u.%u.%u.%u", most >> 16, most & 0xFFFF, least >> 16,
                               least & 0xFFFF);
  if (IsFailure(status)) {
    RY_TRACE(VersionFormatFailed, TraceStatus(status));
    ReleaseStringBuilderUtf8(&builder);
    return status;
  }
  *out = builder.buffer;  // the builder's reference passes to the caller
  return StatusSuccess;
}

}  // namespace

Status FormatBoundedUtf16V(char16_t* buffer, uint64_t count, const char16_t* format, va_list args) {
  if (count == 0) return StatusFormatInvalidArgument;
  if (count > kMaxBoundedCount) {
    buffer[0] = 0;
    return StatusFormatInvalidArgument;
  }
  va_list copy;
  va_copy(copy, args);
  const int needed = platform::_vsnwprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    buffer[0] = 0;
    return StatusFormatInvalidArgument;
  }
  // One character is kept for the terminator.
  const uint64_t room = count - 1;
  va_copy(copy, args);
  const int written = platform::_vsnwprintf(buffer, room, format, copy);
  va_end(copy);
  if (written < 0 || static_cast<uint64_t>(written) > room) {
    buffer[room] = 0;
    return StatusFormatInsufficientBuffer;
  }
  buffer[written] = 0;
  return written == needed ? StatusSuccess : StatusFormatInsufficientBuffer;
}

Status FormatBoundedUtf16(char16_t* buffer, uint64_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Status status = FormatBoundedUtf16V(buffer, count, format, args);
  va_end(args);
  return status;
}

const void* FindVersionResource(platform::HMODULE module) {
  if (module == nullptr) module = platform::GetModuleHandleW(nullptr);
  platform::HRSRC found = platform::FindResourceExW(module, platform::RT_VERSION, 1, 0);
  if (found == nullptr) {
    RY_TRACE(VersionFindResourceFailed);
    return nullptr;
  }
  platform::HGLOBAL loaded = platform::LoadResource(module, found);
  if (loaded == nullptr) {
    RY_TRACE(VersionLoadResourceFailed);
    return nullptr;
  }
  const void* locked = platform::LockResource(loaded);
  if (locked == nullptr) {
    RY_TRACE(VersionLockResourceFailed);
    return nullptr;
  }
  return locked;
}

Status GetFileVersionString(platform::HMODULE module, StringObject** out) {
  if (out == nullptr) {
    RY_TRACE(VersionNullOutput);
    return StatusInvalidArgument;
  }
  *out = nullptr;
  const void* resource = FindVersionResource(module);
  if (resource == nullptr) {
    RY_TRACE(VersionNoResource);
    return StatusFromWin32Error(platform::ERROR_RESOURCE_NOT_FOUND);
  }
  if (StringObject* text = ReadTranslatedVersion(resource)) {
    if (text->text.length != 0) {
      *out = text;
      return StatusSuccess;
    }
    ReleaseObject(text);
  }
  return ReadFixedVersion(module, out);
}

}  // namespace ry
