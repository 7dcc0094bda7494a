/* The large module of the load benchmark: 4 MiB of read-only data in the file besides its code. */

#define RY_BENCH_PAYLOAD_SIZE (4u << 20)

const unsigned char ry_bench_payload[RY_BENCH_PAYLOAD_SIZE] = {1, 2, 3, 4};

int RyBenchIdentity(void) {
  return ry_bench_payload[1];
}
