// Draining a ring: delivery order, the callback's say, skipped and wrapped entries, cleaning of
// texts, dropped records, and rings that another party has damaged.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_reader_testing.h"
#include "logring/log_writer.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/fault_injection.h"
#include "runtime/builtin_types.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

using trace::Component;

// Receives the records of a drain; result(i) is what the callback returns for the i-th.
struct Collector {
  std::vector<RecordTexts> texts;
  std::vector<std::vector<uint8_t>> records;
  std::function<int32_t(size_t)> result = [](size_t) { return 0; };

  static int32_t Callback(void* user, const LogRecord* record, uint32_t size) {
    auto* self = static_cast<Collector*>(user);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    self->records.emplace_back(bytes, bytes + size);
    self->texts.push_back(TextsOf(record));
    return self->result(self->texts.size() - 1);
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& t : texts) out.push_back(t.message);
    return out;
  }
};

class LogReaderTest : public LogringTest {
 protected:
  uint32_t Read(PlainRing& ring, Collector& collector) {
    return ReadLogRecords(ring.body(), &Collector::Callback, &collector);
  }
};

TEST_F(LogReaderTest, AnEmptyRingCallsNothing) {
  PlainRing ring(4080);
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_TRUE(c.texts.empty());
  EXPECT_EQ(ring.control().reader_busy, 0u);
}

TEST_F(LogReaderTest, TheCallbackStopsTheDrainAfterItsRecord) {
  PlainRing ring(4080);
  for (const char* m : {"one", "two", "three"}) ASSERT_GE(ring.Put(MessageRecord(m)), 0);
  const uint32_t second_end = RingEntrySize(static_cast<uint32_t>(MessageRecord("one").size())) +
                              RingEntrySize(static_cast<uint32_t>(MessageRecord("two").size()));
  Collector c;
  c.result = [](size_t i) { return i == 1 ? 1 : 0; };
  EXPECT_EQ(Read(ring, c), 1u);
  EXPECT_EQ(c.Messages(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ring.control().read_offset, second_end);
  EXPECT_EQ(ring.control().reader_busy, 0u);
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(LogReaderTest, OnlyTheLowEightBitsOfTheResultCount) {
  PlainRing ring(4080);
  for (const char* m : {"a", "b"}) ASSERT_GE(ring.Put(MessageRecord(m)), 0);
  Collector c;
  c.result = [](size_t) { return 0x100; };
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LogReaderTest, AWrapMarkerLeadsToOffsetZero) {
  PlainRing ring(4080);
  ring.SetOffsets(4000, 4000);
  ASSERT_EQ(ring.Put(MessageRecord("at the start")), 0);
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), std::vector<std::string>{"at the start"});
  EXPECT_EQ(ring.control().read_offset, ring.header()->write_offset);
}

TEST_F(LogReaderTest, ADiscardedEntryIsPassedOver) {
  PlainRing ring(4080);
  ASSERT_EQ(ring.Put(MessageRecord("skipped")), 0);
  ASSERT_GE(ring.Put(MessageRecord("kept")), 0);
  ring.StateAt(0) |= kRingStateDiscard;
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), std::vector<std::string>{"kept"});
}

TEST_F(LogReaderTest, TheDrainStopsAtABusyEntry) {
  PlainRing ring(4080);
  ASSERT_EQ(ring.Put(MessageRecord("first")), 0);
  AcquireRwLockExclusive(WriterLockOf(ring.prefix()));
  void* payload = ReserveRingEntry(ring.prefix(), 200);
  ReleaseRwLock(WriterLockOf(ring.prefix()));
  ASSERT_NE(payload, nullptr);
  ASSERT_GE(ring.Put(MessageRecord("third")), 0);
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), std::vector<std::string>{"first"});
  // Completed later: the next drain delivers it and the one behind it, in ring order.
  std::vector<uint8_t> second = MessageRecord("second");
  second.resize(200);
  std::memcpy(payload, second.data(), 200);
  CommitRingEntry(ring.prefix(), payload, 200);
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), (std::vector<std::string>{"first", "second", "third"}));
}

// A writer that commits after the drain's last look but before the busy flag is clear sees the
// flag set and sends no signal: the drain itself must then report the record (result 1), or it
// would wait in the ring until some later write.
TEST_F(LogReaderTest, ACommitJustBeforeTheBusyFlagClearsIsReported) {
  PlainRing ring(4080);
  ASSERT_EQ(ring.Put(MessageRecord("first")), 0);
  AcquireRwLockExclusive(WriterLockOf(ring.prefix()));
  static void* payload = nullptr;
  static LoggerPrefix* prefix = nullptr;
  payload = ReserveRingEntry(ring.prefix(), 200);
  prefix = ring.prefix();
  ReleaseRwLock(WriterLockOf(ring.prefix()));
  ASSERT_NE(payload, nullptr);
  internal::g_before_busy_clear.store(+[](void*) {
    std::vector<uint8_t> second = MessageRecord("second");
    second.resize(200);
    std::memcpy(payload, second.data(), 200);
    CommitRingEntry(prefix, payload, 200);
    internal::g_before_busy_clear.store(nullptr);
  });
  Collector c;
  EXPECT_EQ(Read(ring, c), 1u);
  internal::g_before_busy_clear.store(nullptr);
  EXPECT_EQ(c.Messages(), std::vector<std::string>{"first"});
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), (std::vector<std::string>{"first", "second"}));
}

// The same window for a whole record written behind the one the drain stopped at: the final
// load of W sees it.
TEST_F(LogReaderTest, ARecordWrittenJustBeforeTheBusyFlagClearsIsReported) {
  PlainRing ring(4080);
  ASSERT_EQ(ring.Put(MessageRecord("first")), 0);
  static PlainRing* target = nullptr;
  target = &ring;
  internal::g_before_busy_clear.store(+[](void*) {
    internal::g_before_busy_clear.store(nullptr);
    (void)target->Put(MessageRecord("second"));
  });
  Collector c;
  EXPECT_EQ(Read(ring, c), 1u);
  internal::g_before_busy_clear.store(nullptr);
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), (std::vector<std::string>{"first", "second"}));
}

// Another party may rewrite an entry while the reader works on it: everything the reader checks
// and hands over comes from its one copy, so a change after the copy never reaches the callback
// (and cannot slip a span past the checks).
TEST_F(LogReaderTest, AnEntryRewrittenAfterItsCopyDoesNotReachTheCallback) {
  PlainRing ring(4080);
  ASSERT_EQ(ring.Put(MessageRecord("original text")), 0);
  internal::g_after_payload_copy.store(+[](const void* payload, uint32_t size) {
    // The plain ring's memory is writable: damage every byte behind the record's fixed header.
    std::memset(const_cast<char*>(static_cast<const char*>(payload)) + 16, 0x7F, size - 16);
  });
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  internal::g_after_payload_copy.store(nullptr);
  EXPECT_EQ(c.Messages(), std::vector<std::string>{"original text"});
}

TEST_F(LogReaderTest, TextsArriveCleaned) {
  PlainRing ring(4080);
  RecordTexts texts{
      "a\x01"
      "b\tc\n\r\xFF"
      "d\x7F",
      "n\x1B", "v\xC3", "s\x00t", "\xE2\x82"};
  texts.source = std::string("s\0t", 3);
  ASSERT_GE(ring.Put(BuildBytes(InfoOf(texts))), 0);
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  ASSERT_EQ(c.texts.size(), 1u);
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(c.texts[0], (RecordTexts{"a" + fffd + "b\tc\n\r" + fffd + "d" + fffd, "n" + fffd,
                                     "v" + fffd, "s" + fffd + "t", fffd}));
}

TEST_F(LogReaderTest, TheControlCharacterRulesReplaceAllControlsButTabAndLineEnds) {
  ASSERT_EQ(kLogControlCharRuleCount, 30u);
  std::string patterns;
  for (const ReplacementRule& rule : LogControlCharRules) {
    EXPECT_EQ(rule.ignore_case, 0u);
    ASSERT_EQ(rule.pattern.length, 1u);
    patterns += Text(rule.pattern);
    EXPECT_EQ(Text(rule.replacement), "\xEF\xBF\xBD");
  }
  std::string expected;
  for (int b = 0; b < 0x20; ++b)
    if (b != 0x09 && b != 0x0A && b != 0x0D) expected += static_cast<char>(b);
  expected += '\x7F';
  EXPECT_EQ(patterns, expected);
  // Every single byte, cleaned.
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    StringSpan span = {1, text.data()};
    StringObject* out = nullptr;
    ASSERT_EQ(CleanLogText(&span, &out), StatusSuccess);
    const bool kept = b < 0x80 && expected.find(static_cast<char>(b)) == std::string::npos;
    EXPECT_EQ(Text(out->text), kept ? text : "\xEF\xBF\xBD") << b;
    ReleaseObject(out);
  }
}

TEST_F(LogReaderTest, TheRecordKeepsEveryHeaderValue) {
  PlainRing ring(4080);
  RecordTexts texts{"m", "p", "v", "s", "t"};
  LogRecordInfo info = InfoOf(texts);
  info.time = 1234;
  info.category = 5;
  info.level = 3;
  info.flags = 0x15;
  for (uint8_t i = 0; i < 16; ++i) info.plugin_identity[i] = i;
  info.source_number = 9;
  info.process_id = 10;
  info.thread_id = 11;
  std::vector<uint8_t> built = BuildBytes(info);
  ASSERT_GE(ring.Put(built), 0);
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0], built);  // clean texts: the rebuilt record is the same block
}

TEST_F(LogReaderTest, ARecordThatFailsItsChecksIsDroppedAndTheNextDelivered) {
  PlainRing ring(4080);
  std::vector<uint8_t> bad = MessageRecord("outside");
  AsRecord(bad)->message.chars = reinterpret_cast<const void*>(uintptr_t{bad.size()});
  ASSERT_EQ(ring.Put(bad), 0);
  std::vector<uint8_t> short_record(100, 0);
  ASSERT_GE(ring.Put(short_record), 0);
  ASSERT_GE(ring.Put(MessageRecord("next")), 0);
  Collector c;
  EXPECT_EQ(Read(ring, c), 0u);
  EXPECT_EQ(c.Messages(), std::vector<std::string>{"next"});
  EXPECT_EQ(Messages(), (std::vector<Message>{
                            StatusMessage(Component::Logger, 25, StatusOutOfRange),
                            StatusMessage(Component::Logger, 27, StatusOutOfRange),
                            StatusMessage(Component::Logger, 25, StatusOutOfRange),
                            StatusMessage(Component::Logger, 27, StatusOutOfRange),
                        }));
  EXPECT_EQ(ring.control().read_offset, ring.header()->write_offset);
}

// Damage another party can store: the drain stops at the entry, R stays, the busy flag stays set,
// and nothing is delivered.
TEST_F(LogReaderTest, ADamagedRingStopsTheDrainWhereItIs) {
  struct Case {
    const char* name;
    void (*damage)(PlainRing& ring);
    Message trace;
  };
  const Message beyond = BareMessage(Component::LogRecord, 21);
  const Case cases[] = {
      {"entry magic", [](PlainRing& r) { r.MagicAt(0) ^= 1; },
       BareMessage(Component::LogRecord, 17)},
      {"an entry ending at the capacity",
       [](PlainRing& r) {
         // At R = 1024 behind a wrapped W: S = 3040 makes the entry end at C itself, where the
         // next read would fall off the ring.
         r.MagicAt(1024) = kRingEntryMagic;
         r.StateAt(1024) = RingStateWord(4080 - 1024 - 16, false);
         r.SetOffsets(16, 1024);
       },
       beyond},
      {"padding that disagrees with the size",
       [](PlainRing& r) { r.StateAt(0) ^= uint64_t{1} << kRingStatePaddingShift; }, beyond},
      // One byte less padding than the size needs: the entry would end before W, unaligned.
      {"padding below the size's",
       [](PlainRing& r) {
         ASSERT_GE(r.Put(MessageRecord("next")), 0);
         r.StateAt(0) -= uint64_t{1} << kRingStatePaddingShift;
       },
       beyond},
      {"bits above the padding", [](PlainRing& r) { r.StateAt(0) |= uint64_t{1} << 40; }, beyond},
      {"an entry ending beyond W", [](PlainRing& r) { r.header()->write_offset = 16; }, beyond},
      {"a wrap marker while R is not above W",
       [](PlainRing& r) {
         r.StateAt(0) = kRingStateWrap;
         r.header()->write_offset = 16;
       },
       beyond},
      {"W not aligned", [](PlainRing& r) { r.header()->write_offset += 8; }, beyond},
      {"W beyond the capacity", [](PlainRing& r) { r.header()->write_offset = 4080; }, beyond},
      {"R not aligned", [](PlainRing& r) { r.control().read_offset = 8; }, beyond},
      {"R in the last 16 bytes", [](PlainRing& r) { r.control().read_offset = 4072; }, beyond},
      {"control capacity not a multiple of 16", [](PlainRing& r) { r.control().capacity = 4088; },
       beyond},
      // An empty ring (R = W) is left early; damage must still stop it there.
      {"R and W equal but not aligned", [](PlainRing& r) { r.SetOffsets(8, 8); }, beyond},
      {"R and W equal in the last 16 bytes", [](PlainRing& r) { r.SetOffsets(4072, 4072); },
       beyond},
      {"an empty ring under a capacity not a multiple of 16",
       [](PlainRing& r) {
         r.SetOffsets(16, 16);
         r.control().capacity = 4088;
       },
       beyond},
  };
  for (const Case& c : cases) {
    PlainRing ring(4080);
    ASSERT_EQ(ring.Put(MessageRecord("damaged")), 0) << c.name;
    c.damage(ring);
    const uint32_t r = ring.control().read_offset;
    ClearMessages();
    Collector collector;
    EXPECT_EQ(Read(ring, collector), 0u) << c.name;
    EXPECT_TRUE(collector.texts.empty()) << c.name;
    EXPECT_EQ(ring.control().read_offset, r) << c.name;
    EXPECT_EQ(ring.control().reader_busy, 1u) << c.name;
    EXPECT_EQ(Messages(), std::vector<Message>{c.trace}) << c.name;
  }
}

// A callback that writes a record into the ring it drains gets it in the same drain, but a drain
// never goes on for more than one ring's worth of bytes.
TEST_F(LogReaderTest, ADrainEndsAfterOneCapacityOfBytes) {
  PlainRing ring(4080);
  ASSERT_EQ(ring.Put(MessageRecord("seed")), 0);
  struct Feeder {
    PlainRing* ring;
    uint32_t delivered = 0;
    static int32_t Callback(void* user, const LogRecord*, uint32_t) {
      auto* self = static_cast<Feeder*>(user);
      ++self->delivered;
      EXPECT_GE(self->ring->Put(MessageRecord("again")), 0);
      return 0;
    }
  } feeder{&ring};
  EXPECT_EQ(ReadLogRecords(ring.body(), &Feeder::Callback, &feeder), 1u);
  const uint32_t entry = RingEntrySize(static_cast<uint32_t>(MessageRecord("again").size()));
  EXPECT_GT(feeder.delivered, 1u);
  EXPECT_LE(feeder.delivered, 4080u / entry + 1);
  EXPECT_EQ(ring.control().reader_busy, 0u);
}

TEST_F(LogReaderTest, AnObjectOfAnotherTypeIsNotReadAsALogger) {
  void* body = nullptr;
  ASSERT_EQ(CreateObject(g_alloc_type, 64, kLoggerTag, &body, 0), StatusSuccess);
  Collector c;
  EXPECT_EQ(ReadLogRecords(body, &Collector::Callback, &c), 0u);
  ReleaseObject(body);
}

TEST_F(LogReaderTest, WaitingTellsTheLoggersEventFromTheOtherHandle) {
  TestLogger logger;
  logger.Attach();
  platform::Handle extra = platform::CreateEventW(nullptr, 1, 0, nullptr);
  ASSERT_NE(extra, nullptr);
  // Nothing signalled: a time-out of 0 returns at once.
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 0), 0u);
  EXPECT_EQ(WaitForLogRecords(logger.body(), extra, 0), 0u);
  // Only the other handle.
  ASSERT_NE(platform::SetEvent(extra), 0);
  EXPECT_EQ(WaitForLogRecords(logger.body(), extra, kWaitForever), 0u);
  // Both: the logger's event wins, and its signal is consumed.
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "wake");
  EXPECT_EQ(WaitForLogRecords(logger.body(), extra, 0xFFFFFFFFull), 1u);
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 0), 0u);
  // A time-out beyond 32 bits waits for the signal (not 0 or 5 ms, as its low half would).
  for (uint64_t timeout : {uint64_t{0x100000000}, uint64_t{0x100000005}}) {
    std::thread writer([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "late");
    });
    EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, timeout), 1u) << std::hex << timeout;
    writer.join();
  }
  // A time-out of a few milliseconds expires.
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 5), 0u);
  // A failed wait is no signal, even with the event set.
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "wake");
  platform::fault::Arm(platform::fault::Service::WaitForObjects, 1, platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, kWaitForever), 0u);
  EXPECT_EQ(WaitForLogRecords(logger.body(), nullptr, 0), 1u);
  platform::CloseHandle(extra);
}

TEST_F(LogReaderTest, ACallbackMayDetachAndReleaseTheLoggerItDrains) {
  void* body = nullptr;
  ASSERT_EQ(CreateLogger(&body, 0), StatusSuccess);
  ASSERT_EQ(AttachLogger(body), StatusSuccess);
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "first");
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "second");
  const int64_t live = g_logger_type->live_instances;
  struct Releaser {
    void* logger;
    uint32_t calls = 0;
    static int32_t Callback(void* user, const LogRecord*, uint32_t) {
      auto* self = static_cast<Releaser*>(user);
      if (++self->calls == 1) {
        DetachLogger(self->logger);
        ReleaseObject(self->logger);  // the last reference but the drain's own
      }
      return 0;
    }
  } releaser{body};
  EXPECT_EQ(ReadLogRecords(body, &Releaser::Callback, &releaser), 0u);
  EXPECT_EQ(releaser.calls, 2u);
  EXPECT_EQ(g_logger_type->live_instances, live - 1);  // gone with the drain's reference
}

// A callback may start a drain. One of the Logger it is called for finds that Logger's drain
// already running on this thread: it delivers nothing and returns 0, and the outer drain goes on,
// so each record arrives once and the read offset only moves forward. A drain of another Logger
// from the same callback runs as any drain does.
TEST_F(LogReaderTest, ADrainFromInsideItsOwnDrainDeliversNothing) {
  PlainRing ring(4080);
  PlainRing other(4080);
  for (const char* m : {"one", "two", "three"}) ASSERT_GE(ring.Put(MessageRecord(m)), 0);
  ASSERT_GE(other.Put(MessageRecord("elsewhere")), 0);
  Collector outer, inner, elsewhere;
  uint32_t inner_result = 7, elsewhere_result = 7;
  std::vector<uint32_t> read_offsets;
  outer.result = [&](size_t i) {
    if (i == 0) {
      inner_result = Read(ring, inner);
      elsewhere_result = Read(other, elsewhere);
    }
    read_offsets.push_back(ring.control().read_offset);
    return 0;
  };
  EXPECT_EQ(Read(ring, outer), 0u);
  EXPECT_EQ(outer.Messages(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(inner_result, 0u);
  EXPECT_TRUE(inner.texts.empty());
  EXPECT_EQ(Messages(), std::vector<Message>{BareMessage(Component::Logger, 28)});
  EXPECT_EQ(elsewhere_result, 0u);
  EXPECT_EQ(elsewhere.Messages(), std::vector<std::string>{"elsewhere"});
  EXPECT_TRUE(std::is_sorted(read_offsets.begin(), read_offsets.end()));
  EXPECT_EQ(ring.control().read_offset, ring.header()->write_offset);
  EXPECT_EQ(ring.control().reader_busy, 0u);

  // Once the outer drain has returned, the Logger drains as before.
  ClearMessages();
  ASSERT_GE(ring.Put(MessageRecord("four")), 0);
  Collector after;
  EXPECT_EQ(Read(ring, after), 0u);
  EXPECT_EQ(after.Messages(), std::vector<std::string>{"four"});
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace ry::test

namespace ry::test {
namespace {

// Damage stored as a plugin could store it: through the writer views of a real logger, which
// GetObjectPrefix hands to anyone holding the object.
TEST_F(LogReaderTest, DamageThroughTheWriterViewStopsTheReaderAndTheWriters) {
  TestLogger logger;
  logger.Attach();
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "first");
  auto* prefix = static_cast<LoggerPrefix*>(GetObjectPrefix(logger.body()));
  auto* data = static_cast<char*>(prefix->writer_data);
  auto* header = reinterpret_cast<RingHeader*>(data);
  const uint32_t c = header->capacity;

  // An entry claiming to run up to the very end of the ring.
  *reinterpret_cast<uint64_t*>(data + kRingHeaderSize) = RingStateWord(c - 16, false);
  header->write_offset = c - 16;
  Collector collector;
  EXPECT_EQ(ReadLogRecords(logger.body(), &Collector::Callback, &collector), 0u);
  EXPECT_TRUE(collector.texts.empty());
  EXPECT_EQ(logger.control()->read_offset, 0u);
  EXPECT_EQ(logger.control()->reader_busy, 1u);
  EXPECT_EQ(Messages(), std::vector<Message>{BareMessage(Component::LogRecord, 21)});

  // A capacity raised in the ring header: writers keep to the one they cannot be given.
  ClearMessages();
  header->capacity = 0xFFFFFFF0u;
  header->write_offset = 0xFFFFFF00u;
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "second");
  EXPECT_EQ(header->write_offset, 0xFFFFFF00u);
  EXPECT_EQ(
      Messages(),
      (std::vector<Message>{{Component::LogRecord, 13, {U32Bytes(0xFFFFFFF0u), U32Bytes(c)}}}));
}

// Places one committed entry holding payload at ring offset 0 of an empty ring, through the
// writer's view, as a plugin holding the Logger can.
void PutThroughWriterView(TestLogger& logger, const std::vector<uint8_t>& payload) {
  auto* prefix = static_cast<LoggerPrefix*>(GetObjectPrefix(logger.body()));
  auto* data = static_cast<char*>(prefix->writer_data);
  auto* header = reinterpret_cast<RingHeader*>(data);
  ASSERT_EQ(header->write_offset, logger.control()->read_offset);
  header->write_offset = 0;
  const auto size = static_cast<uint32_t>(payload.size());
  char* entry = data + kRingHeaderSize;
  *reinterpret_cast<uint64_t*>(entry) = RingStateWord(size, false);
  *reinterpret_cast<uint64_t*>(entry + 8) = kRingEntryMagic;
  std::memcpy(entry + sizeof(RingEntry), payload.data(), size);
  header->write_offset = RingEntrySize(size);
}

// Sets the high half of an offset-form span's location: 0xdead000000a8 for offset 0xa8.
void SetHighHalf(StringSpan* span) {
  span->chars = reinterpret_cast<const void*>(OffsetOf(*span) | 0xDEAD00000000u);
}

// A record that is not the host's build of itself reaches the callback rebuilt: span locations
// with their high half set, which a callback adding them to the record's address would follow
// far outside it, and the header-only flag, which no record the host hands over carries.
TEST_F(LogReaderTest, AHostileEntryThroughTheWriterViewArrivesAsTheHostBuildsIt) {
  // Keeps the bytes only: following a location before it is checked could leave the record.
  struct Copies {
    std::vector<std::vector<uint8_t>> records;
    static int32_t Callback(void* user, const LogRecord* record, uint32_t size) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(record);
      static_cast<Copies*>(user)->records.emplace_back(bytes, bytes + size);
      return 0;
    }
  };
  using Mutation = void (*)(LogRecord*);
  struct Case {
    const char* name;
    Mutation mutate;
  };
  const Case cases[] = {
      {"message location", [](LogRecord* r) { SetHighHalf(&r->message); }},
      {"plugin name location", [](LogRecord* r) { SetHighHalf(&r->plugin_name); }},
      {"plugin version location", [](LogRecord* r) { SetHighHalf(&r->plugin_version); }},
      {"source location", [](LogRecord* r) { SetHighHalf(&r->source); }},
      {"thread name location", [](LogRecord* r) { SetHighHalf(&r->thread_name); }},
      {"header-only flag", [](LogRecord* r) { r->flags |= kLogRecordHeaderOnly; }},
      {"every location and the flag",
       [](LogRecord* r) {
         for (StringSpan* s :
              {&r->message, &r->plugin_name, &r->plugin_version, &r->source, &r->thread_name})
           SetHighHalf(s);
         r->flags |= kLogRecordHeaderOnly;
       }},
  };
  RecordTexts texts{"message", "plugin", "1.0", "source.c", "thread"};
  LogRecordInfo info = InfoOf(texts);
  info.flags = 0x15;
  const std::vector<uint8_t> built = BuildBytes(info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLogger logger;
    std::vector<uint8_t> hostile = built;
    c.mutate(AsRecord(hostile));
    PutThroughWriterView(logger, hostile);
    Copies copies;
    EXPECT_EQ(ReadLogRecords(logger.body(), &Copies::Callback, &copies), 0u);
    ASSERT_EQ(copies.records.size(), 1u);
    EXPECT_EQ(copies.records[0], built);
  }

  // The same flag on a record whose texts need cleaning, which the reader rebuilds anyway.
  RecordTexts dirty{"a\x01", "", "", "", ""};
  LogRecordInfo dirty_info = InfoOf(dirty);
  dirty_info.flags = 0x15 | kLogRecordHeaderOnly;
  std::vector<uint8_t> hostile = BuildBytes(dirty_info);
  TestLogger logger;
  PutThroughWriterView(logger, hostile);
  Copies copies;
  EXPECT_EQ(ReadLogRecords(logger.body(), &Copies::Callback, &copies), 0u);
  ASSERT_EQ(copies.records.size(), 1u);
  EXPECT_EQ(AsRecord(copies.records[0])->flags, 0x15 | kLogRecordOffsetForm);
  RecordTexts cleaned{"a\xEF\xBF\xBD", "", "", "", ""};
  LogRecordInfo cleaned_info = InfoOf(cleaned);
  cleaned_info.flags = 0x15;
  EXPECT_EQ(copies.records[0], BuildBytes(cleaned_info));
}

}  // namespace
}  // namespace ry::test
