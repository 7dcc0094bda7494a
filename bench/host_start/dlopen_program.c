/* A C program that dlopens one library and exits: the plainest start of a host. */
#include <dlfcn.h>

int main(int argc, char** argv) {
  return argc == 2 && dlopen(argv[1], RTLD_NOW) != 0 ? 0 : 1;
}
