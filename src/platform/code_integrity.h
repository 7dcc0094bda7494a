// The code-integrity query: whether the system runs with test signing.
//
// The options come from the code-integrity options file of the system folder
// ("code-integrity.conf", format in docs/signing.md). Without the file, test signing is off.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ntstatus.h"

namespace platform {

// The information class of the code-integrity options.
inline constexpr uint32_t SystemCodeIntegrityInformation = 103;

// Record of class 103. The caller sets Length to 8.
struct SYSTEM_CODEINTEGRITY_INFORMATION {
  uint32_t Length;
  uint32_t CodeIntegrityOptions;
};
static_assert(sizeof(SYSTEM_CODEINTEGRITY_INFORMATION) == 8);
static_assert(offsetof(SYSTEM_CODEINTEGRITY_INFORMATION, Length) == 0);
static_assert(offsetof(SYSTEM_CODEINTEGRITY_INFORMATION, CodeIntegrityOptions) == 4);

// Option bits. ENABLED is always set: the platform loader enforces signatures whenever a load
// asks for them. TESTSIGN is set when the options file turns test signing on.
inline constexpr uint32_t CODEINTEGRITY_OPTION_ENABLED = 0x1;
inline constexpr uint32_t CODEINTEGRITY_OPTION_TESTSIGN = 0x2;

// Supports SystemCodeIntegrityInformation only. buffer holds length bytes and must be a
// SYSTEM_CODEINTEGRITY_INFORMATION with Length 8. return_length, when not null, receives 8 on
// success. Reads the options file on every call. Results:
//   STATUS_SUCCESS               options filled in
//   STATUS_INVALID_INFO_CLASS    another class
//   STATUS_ACCESS_VIOLATION      buffer null
//   STATUS_INFO_LENGTH_MISMATCH  length or the record's Length is not 8
//   STATUS_ACCESS_DENIED         the options file exists but cannot be read
//   STATUS_FILE_CORRUPT_ERROR    the options file is malformed (so a damaged file never turns
//                                test signing on)
// Any thread may call it. Fault injection: Service::QuerySystemInformation (the armed error is
// the NTSTATUS returned).
NTSTATUS NtQuerySystemInformation(uint32_t info_class, void* buffer, uint32_t length,
                                  uint32_t* return_length);

}  // namespace platform
