/* The baseline of a whole ryhost run: a C program that dlopens the three libraries named on its
 * command line, calls one function of each and exits with their sum (6). */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  int sum = 0;
  for (int i = 1; i < argc; ++i) {
    void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
      fprintf(stderr, "dlopen_three: %s\n", dlerror());
      return 100;
    }
    int (*number)(void) = (int (*)(void))dlsym(library, "RyTrivialNumber");
    if (number == NULL) return 101;
    sum += number();
  }
  return sum;
}
