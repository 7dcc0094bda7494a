// Reservations and commits in a ring: the arithmetic of room and wrapping, and what a writer does
// with a ring that another party has damaged.

#include <vector>

#include "logring/ring_writer.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

using trace::Component;

// Exercises reservations and commits in a 4080-byte ring. A reservation is made under the writer
// lock, lays down an entry's state word and magic and advances the write offset; the commit that
// follows takes no lock and replaces the busy state with the final one. The tests set offsets and
// capacities by hand to reach a case, then read the raw words back. A record refused for damage
// must leave the ring's bytes as they were and name the damage in one trace message.
class RingWriterTest : public LogringTest {};

// A payload of size bytes with a recognisable pattern (the writer never reads it).
std::vector<uint8_t> Payload(uint32_t size) {
  std::vector<uint8_t> p(size);
  for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
  return p;
}

TEST_F(RingWriterTest, AFreshRingTakesARecordWhileSixteenBytesStayFree) {
  {
    PlainRing ring(4080);
    // 4048 bytes plus the 16-byte entry header make 4064, which leaves exactly the 16 bytes that
    // must stay free.
    EXPECT_EQ(ring.Put(Payload(4048)), 0);
    EXPECT_EQ(ring.header()->write_offset, 4064u);
  }
  {
    PlainRing ring(4080);
    const std::vector<uint8_t> before = ring.Snapshot();
    // One more byte rounds the entry up to 4080, the whole ring, so nothing would stay free.
    EXPECT_EQ(ring.Put(Payload(4049)), -1);
    EXPECT_EQ(ring.Snapshot(), before);
    EXPECT_TRUE(Messages().empty());  // a full ring drops without a trace
  }
}

TEST_F(RingWriterTest, AnEntryThatDoesNotFitAtTheEndWrapsBehindAMarker) {
  PlainRing ring(4080);
  ring.SetOffsets(4000, 2000);
  // The entry takes 70 + 16 = 86 bytes, rounded up to 96. Only 80 remain at the end, so a marker
  // goes to 4000 and the entry to 0, well short of the reader at 2000.
  EXPECT_EQ(ring.Put(Payload(70)), 0);
  EXPECT_EQ(ring.StateAt(4000), kRingStateWrap);
  EXPECT_EQ(ring.MagicAt(4000), kRingEntryMagic);
  EXPECT_EQ(ring.header()->write_offset, 96u);
  EXPECT_EQ(ring.StateAt(0), RingStateWord(70, false));
}

TEST_F(RingWriterTest, NoRoomBeforeTheReaderDrops) {
  PlainRing ring(4080);
  ring.SetOffsets(1000, 1100);
  EXPECT_EQ(ring.Put(Payload(80)), -1);  // E = 96, and 112 > 100
  EXPECT_EQ(ring.header()->write_offset, 1000u);
}

TEST_F(RingWriterTest, NoRoomAtEitherEndDrops) {
  PlainRing ring(4080);
  ring.SetOffsets(4000, 64);  // 80 bytes at the end, 64 at the start
  // The entry takes 60 + 16 = 76 bytes, rounded to 80. That would fill the end exactly and leave
  // no 16 bytes free, and the 64 bytes at the start are too few.
  EXPECT_EQ(ring.Put(Payload(60)), -1);
  EXPECT_EQ(ring.header()->write_offset, 4000u);
  EXPECT_EQ(ring.StateAt(4000), 0u);  // not even a marker
}

TEST_F(RingWriterTest, TheStateWordIsBusyUntilCommitted) {
  PlainRing ring(4080);
  AcquireRwLockExclusive(WriterLockOf(ring.prefix()));
  // 37 + 16 = 53 bytes round up to 64, hence the padding of 11 and the write offset of 64 below.
  void* payload = ReserveRingEntry(ring.prefix(), 37);
  ReleaseRwLock(WriterLockOf(ring.prefix()));
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(ring.StateAt(0), 37u | kRingStateBusy | (uint64_t{11} << kRingStatePaddingShift));
  EXPECT_EQ(ring.MagicAt(0), kRingEntryMagic);
  EXPECT_EQ(ring.header()->write_offset, 64u);

  // The commit stores the state from the writer's own size, whatever the shared word says now.
  ring.StateAt(0) = 0xFFFFFFFFFFFFFFFFull;
  CommitRingEntry(ring.prefix(), payload, 37);
  EXPECT_EQ(ring.StateAt(0), 37u | (uint64_t{11} << kRingStatePaddingShift));
}

TEST_F(RingWriterTest, AnEntryWhoseMagicWasDestroyedStaysBusy) {
  PlainRing ring(4080);
  ring.SetOffsets(160, 160);
  AcquireRwLockExclusive(WriterLockOf(ring.prefix()));
  void* payload = ReserveRingEntry(ring.prefix(), 20);
  ReleaseRwLock(WriterLockOf(ring.prefix()));
  ASSERT_NE(payload, nullptr);
  ring.MagicAt(160) = 0;
  CommitRingEntry(ring.prefix(), payload, 20);
  EXPECT_NE(ring.StateAt(160) & kRingStateBusy, 0u);
  // The argument is the offset of the damaged entry, not the address of its payload.
  EXPECT_EQ(Messages(), (std::vector<Message>{{Component::LogRecord, 14, {U32Bytes(160)}}}));
}

TEST_F(RingWriterTest, ADamagedRingDropsTheRecordWithATrace) {
  struct Case {
    const char* name;
    uint32_t w, r, header_capacity, control_capacity, size;
    Message trace;
  };
  auto offsets = [](uint16_t n, uint32_t w, uint32_t r, uint32_t c) {
    return Message{Component::LogRecord, n, {U32Bytes(w), U32Bytes(r), U32Bytes(c)}};
  };
  // Each row pairs a ring state and a record size with the one trace it must give. In the row with
  // the raised capacity, believing the header would let a 32-byte entry at 4064 run to 4096, past
  // the real end at 4080.
  const Case cases[] = {
      {"record too large", 0, 0, 4080, 4080, kMaxRingPayload + 1,
       BareMessage(Component::LogRecord, 10)},
      {"read offset beyond the capacity", 0, 4096, 4080, 4080, 10, offsets(11, 0, 4096, 4080)},
      {"read offset in the last 16 bytes", 0, 4072, 4080, 4080, 10, offsets(11, 0, 4072, 4080)},
      {"read offset not aligned", 0, 8, 4080, 4080, 10, offsets(11, 0, 8, 4080)},
      {"write offset beyond the capacity", 5000, 0, 4080, 4080, 10, offsets(12, 5000, 0, 4080)},
      {"write offset at the capacity", 4080, 0, 4080, 4080, 10, offsets(12, 4080, 0, 4080)},
      {"write offset not aligned", 40, 0, 4080, 4080, 10, offsets(12, 40, 0, 4080)},
      // A co-writer raised the header's capacity: the control section's is the one trusted.
      {"header capacity raised",
       4064,
       0,
       0xFFFFFFF0u,
       4080,
       10,
       {Component::LogRecord, 13, {U32Bytes(0xFFFFFFF0u), U32Bytes(4080)}}},
      {"capacity not a multiple of 16",
       0,
       0,
       4088,
       4088,
       10,
       {Component::LogRecord, 13, {U32Bytes(4088), U32Bytes(4088)}}},
      {"capacity too small for any entry",
       0,
       0,
       16,
       16,
       10,
       {Component::LogRecord, 13, {U32Bytes(16), U32Bytes(16)}}},
  };
  for (const Case& c : cases) {
    PlainRing ring(4080);
    ring.SetOffsets(c.w, c.r);
    ring.header()->capacity = c.header_capacity;
    ring.control().capacity = c.control_capacity;
    // Taken after the damage is set up, so the later comparison shows only what the reservation
    // itself wrote.
    const std::vector<uint8_t> before = ring.Snapshot();
    ClearMessages();
    AcquireRwLockExclusive(WriterLockOf(ring.prefix()));
    EXPECT_EQ(ReserveRingEntry(ring.prefix(), c.size), nullptr) << c.name;
    ReleaseRwLock(WriterLockOf(ring.prefix()));
    EXPECT_EQ(ring.Snapshot(), before) << c.name;
    EXPECT_EQ(Messages(), std::vector<Message>{c.trace}) << c.name;
  }
}

}  // namespace
}  // namespace ry::test
