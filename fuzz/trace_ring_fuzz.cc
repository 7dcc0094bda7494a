// The shared buffer of a trace session's ring as the session reads it. Everything a provider
// process can write in the buffer is the input: where its writers' reservations stand, its drop
// count, and the bytes of the data area (the records). The reader, drained as the session
// drains it, takes only records of a possible length that lie inside the reservations, copies
// them out whole, zeroes the space it takes, never goes beyond the write position it clamps, and
// stops at a damaged record; what is left is counted within bounds; every record it hands over is
// shown as rytrace shows it, with the build's catalogue.
//   input: bytes 0-7 the reader's start position, 8-15 the reserve position, 16-23 the drop
//   count, then the data area from the start position on (wrapping round, zeros beyond)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/rytrace_fuzz_support.h"
#include "platform/common/trace_session_records.h"
#include "platform/common/trace_session_ring.h"
#include "tools/rytrace/catalogue.h"

namespace {

namespace ts = platform::trace_session;

constexpr uint64_t kCapacity = ts::kRingMinCapacity;
constexpr uint64_t kMinRecord = sizeof(platform::TraceMessageRecord);

rytrace::Catalogue g_catalogue;
std::vector<uint8_t> g_mapping;

uint64_t Padded(uint64_t size) {
  return (8 + size + 7) & ~uint64_t{7};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  if (!g_catalogue.Load(RY_FUZZ_CATALOGUE, &error)) {
    std::fprintf(stderr, "trace_ring_fuzz: %s\n", error.c_str());
    std::abort();
  }
  g_mapping.assign(ts::RingMappingSize(kCapacity, 1), 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  uint64_t start;
  uint64_t reserve;
  uint64_t dropped;
  std::memcpy(&start, data, 8);
  std::memcpy(&reserve, data + 8, 8);
  std::memcpy(&dropped, data + 16, 8);
  start &= ~uint64_t{7};  // the reader's positions are always whole words

  std::memset(g_mapping.data(), 0, g_mapping.size());
  ts::InitRing(g_mapping.data(), kCapacity, 1);
  auto* header = reinterpret_cast<ts::BufferHeader*>(g_mapping.data() + sizeof(ts::RingHeader));
  uint8_t* ring = g_mapping.data() + ts::RingHeadersSize(1);
  header->tail = start;
  header->reserve = reserve;
  header->dropped = dropped;
  const size_t body = size - 24 < kCapacity ? size - 24 : kCapacity;
  for (size_t i = 0; i < body; ++i) ring[(start + i) & (kCapacity - 1)] = data[24 + i];

  ts::RingReader reader;
  reader.Attach(g_mapping.data());
  RY_FUZZ_CHECK(reader.Tail(0) == start);
  RY_FUZZ_CHECK(reader.Dropped() == dropped);
  const uint64_t end = reader.WritePosition(0);
  RY_FUZZ_CHECK(end >= start && end - start <= kCapacity);
  const uint64_t left_before = reader.CountLeft();
  RY_FUZZ_CHECK(left_before <= (end - start) / Padded(kMinRecord) + 1);

  std::vector<uint8_t> record;
  uint64_t taken = 0;
  reader.BeginPass();
  while (reader.Tail(0) < end) {
    const uint64_t at = reader.Tail(0);
    const ts::RingReader::Result result = reader.Next(&record);
    if (result != ts::RingReader::Result::kRecord) {
      RY_FUZZ_CHECK(reader.Tail(0) == at);
      break;
    }
    ++taken;
    RY_FUZZ_CHECK(record.size() >= kMinRecord && record.size() <= platform::kTraceMaxRecordSize);
    uint32_t stated;
    std::memcpy(&stated, record.data(), 4);
    RY_FUZZ_CHECK(stated == record.size());
    RY_FUZZ_CHECK(reader.Tail(0) == at + Padded(record.size()));
    // Inside what the writers reserved, and its space handed back zeroed.
    RY_FUZZ_CHECK(reserve >= at && reader.Tail(0) - start <= reserve - start);
    for (uint64_t p = at; p < reader.Tail(0); ++p) RY_FUZZ_CHECK(ring[p & (kCapacity - 1)] == 0);
    ry_fuzz::ShowRecord(&g_catalogue, record.data(), record.size());
  }
  // Every published record CountLeft saw is one the drain took, or the drain stopped before it.
  RY_FUZZ_CHECK(taken <= left_before);
  reader.PublishTail();
  RY_FUZZ_CHECK(header->tail == reader.Tail(0));
  const uint64_t end_after = reader.WritePosition(0);
  RY_FUZZ_CHECK(end_after >= reader.Tail(0) && end_after - reader.Tail(0) <= kCapacity);
  (void)reader.CountLeft();
  if (!reader.PrepareToSleep()) RY_FUZZ_CHECK(header->waiting == 0);
  reader.Woken();
  RY_FUZZ_CHECK(header->waiting == 0);
  return 0;
}
