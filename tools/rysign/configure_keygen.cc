// Makes the build's signing key pair at configure time: configure_keygen PRIVATE PUBLIC writes
// both files and prints only the key id.

#include <cstdio>

#include "tools/rysign/key_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: configure_keygen PRIVATE PUBLIC\n");
    return 2;
  }
  std::string id;
  std::string error;
  if (!rysign::GenerateKeyPair(argv[1], argv[2], &id, &error)) {
    std::fprintf(stderr, "configure_keygen: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s", id.c_str());
  return 0;
}
