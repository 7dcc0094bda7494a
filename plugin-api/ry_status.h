/* The host's statuses as plugins see them: every failure the host's operations return by
 * name. Written by tools/status_header from the host's status list; do not edit.
 *
 * A RyStatus is 0 for success; it is a failure exactly when it is negative (bit 63 set).
 * Own codes are 0x800000NN00000000. A failure of the platform underneath carries its code
 * in the low 32 bits with bit 43 set: 0x8300080000000000 for a Win32 error number,
 * 0x8500080000000000 for an NTSTATUS. */
#ifndef RY_STATUS_H_
#define RY_STATUS_H_

#include <stdint.h>

/* A 64-bit status: 0 success, negative failure, positive a success with something to say. */
typedef int64_t RyStatus;

#define RY_STATUS_SUCCESS ((RyStatus)0)
/* The form of the data is not one this host supports. */
#define RY_STATUS_UNSUPPORTED ((RyStatus)0x8000000000000000ull)
/* The host's allocator returned no memory. */
#define RY_STATUS_OUT_OF_MEMORY ((RyStatus)0x8000000100000000ull)
/* An argument is null, empty or of a form the operation refuses. */
#define RY_STATUS_INVALID_ARGUMENT ((RyStatus)0x8000000200000000ull)
/* No loaded plugin or registered interface has the identity. */
#define RY_STATUS_NOT_REGISTERED ((RyStatus)0x8000000300000000ull)
/* The operation is reserved to the main plugin. */
#define RY_STATUS_NOT_PERMITTED ((RyStatus)0x8000000500000000ull)
/* A second step disagreed with the first. */
#define RY_STATUS_UNEXPECTED_RESULT ((RyStatus)0x8000000800000000ull)
/* A count, size or offset is beyond its limit. */
#define RY_STATUS_OUT_OF_RANGE ((RyStatus)0x8000000900000000ull)
/* The environment variable is not defined. */
#define RY_STATUS_VARIABLE_NOT_FOUND ((RyStatus)0x8000000A00000000ull)
/* The caller's buffer is too small; the size needed is reported. */
#define RY_STATUS_BUFFER_TOO_SMALL ((RyStatus)0x8000000C00000000ull)
/* The wait timed out. */
#define RY_STATUS_TIMEOUT ((RyStatus)0x8000000D00000000ull)
/* A size computation would wrap around, or a length exceeds a limit. */
#define RY_STATUS_OVERFLOW ((RyStatus)0x8000001000000000ull)
/* A searched item is absent. */
#define RY_STATUS_NOT_FOUND ((RyStatus)0x8000001100000000ull)
/* The name is longer than the operation accepts. */
#define RY_STATUS_NAME_TOO_LONG ((RyStatus)0x8000001200000000ull)
/* The path or name has a form the host refuses. */
#define RY_STATUS_INVALID_NAME ((RyStatus)0x8000001800000000ull)
/* The room to format into exceeds what one formatting pass accepts (E_INVALIDARG). */
#define RY_STATUS_FORMAT_INVALID_ARGUMENT ((RyStatus)0xFFFFFFFF80070057ull)
/* The formatted text did not fit (STRSAFE_E_INSUFFICIENT_BUFFER). */
#define RY_STATUS_FORMAT_INSUFFICIENT_BUFFER ((RyStatus)0xFFFFFFFF8007007Aull)

#endif /* RY_STATUS_H_ */
