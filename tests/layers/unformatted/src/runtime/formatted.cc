// Formatted as the repository asks.
int Formatted(int a) {
  return a + 1;
}
