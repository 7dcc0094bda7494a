/* A trivial library for the whole-process baseline: one function that says which it is. */
int RyTrivialNumber(void);
int RyTrivialNumber(void) {
  return RY_TRIVIAL_NUMBER;
}
