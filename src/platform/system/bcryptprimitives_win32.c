/* A stand-in "bcryptprimitives.dll" for a system that has none with ProcessPrng (wine 8): it
 * fills the buffer from the system's generator through BCryptGenRandom. Placed in the system
 * folder of a test prefix only; on Windows the system's own module is used. */

#include <windows.h>
/* After windows.h, whose types it uses. */
#include <bcrypt.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
  while (length > 0) {
    ULONG chunk = length > 0x40000000 ? 0x40000000 : (ULONG)length;
    if (BCryptGenRandom(NULL, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return FALSE;
    data += chunk;
    length -= chunk;
  }
  return TRUE;
}
