/* The small module of the load benchmark: a couple of functions and a little data. */

static int calls;

int RyBenchIdentity(void) {
  return 1;
}
int RyBenchCount(void) {
  return ++calls;
}
