// Fixture: writes the process command line, as the platform presents it, to standard output as
// UTF-16 code units in hex, one per line.
#include <cstdio>

#include "platform/process.h"

int main() {
  const platform::UnicodeText& line = platform::GetProcessParameters().CommandLine;
  for (uint64_t i = 0; i < line.length / 2; ++i) std::printf("%04x\n", line.buffer[i]);
  return 0;
}
