// Module loading for the host: the one place that maps a module file and finds its exports.
//
// Both routines keep no state and may run on any thread. A module loaded here stays loaded
// until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "base/string_span.h"
#include "platform/types.h"

namespace ry {

// LoadModule flag bits.
inline constexpr uint32_t kLoadSignedOnly = 0x1;        // the module must be a signed image
inline constexpr uint32_t kLoadFromSystemFolder = 0x2;  // look only in the system folder

// Loads the module whose name is file's characters: NUL-terminated UTF-16 (the span's length is
// not used). flags: kLoadSignedOnly and/or kLoadFromSystemFolder; other bits are ignored.
// *out_handle is set to null and *out_size (when out_size is not null) to 0 first. On success
// *out_handle receives the module; with out_size, *out_size receives its image size. With out_size
// null no image information is read, so nothing can fail once the module is mapped.
// Failures (each with ModuleLoadFailed or ModuleInformationFailed): the platform's last error as
// a Win32 status; when measuring fails the module has been freed again. A module refused for its
// signature is first named with the reason in ModuleSignatureRefused (and, when the trust store
// is the reason, the entry and why in ModuleTrustStoreRefused).
// A platform failure without an error gives StatusUnexpectedResult, so a failure is never
// returned as a non-failure status.
[[nodiscard]] Status LoadModule(const StringSpan* file, uint32_t flags,
                                platform::HMODULE* out_handle, uint64_t* out_size);

// Room for a refusal's text: every reason with its longest key id or trust-store path fits.
inline constexpr size_t kRefusalTextSize = 640;

// Why the calling thread's last LoadModule refused a module for its signature, as the text that
// ModuleSignatureRefused carried ("it has no signature block", "it is signed by key K, which the
// trust store lacks", ...), into text (size bytes, NUL-terminated, cut to fit). Returns false
// with an empty text when that load was not refused for its signature. Meaningful right after a
// failed LoadModule on the same thread, before the next one.
bool DescribeSignatureRefusal(char* text, size_t size);

// The address of the export name (NUL-terminated) of module, or null, with the verbose trace
// ModuleExportNotFound.
// A missing export is not an error here: the caller decides.
void* FindExport(platform::HMODULE module, const char* name);

// Sends the warning trace ModuleMappingRefused naming file: the signature policy refused to map
// it executable. Given to platform::SetRefusedMappingReporter before the policy is applied.
void ReportRefusedMapping(const char* file);

}  // namespace ry
