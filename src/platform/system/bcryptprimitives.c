/* The platform's random-number module, "bcryptprimitives.dll": ProcessPrng over the kernel's
 * getrandom. Any thread may call it; it keeps no state. */

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/random.h>
#include <sys/types.h>

/* Fills length bytes at data with random bytes from the kernel's generator (waiting, once per
 * boot, until it is seeded). Returns 1; 0 only if the kernel refuses (a bad buffer), with data
 * partly filled. */
__attribute__((visibility("default"))) int32_t ProcessPrng(uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = getrandom(data, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += n;
    length -= (size_t)n;
  }
  return 1;
}
