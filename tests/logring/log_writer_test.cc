// The writer: what a record carries, which loggers receive it, and attaching and detaching.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logring/log_reader.h"
#include "logring/log_writer.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "runtime/builtin_types.h"
#include "runtime/object_header.h"
#include "strings/string_object.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

using trace::Component;

class LogWriterTest : public LogringTest {
 protected:
  void SetUp() override {
    LogringTest::SetUp();
    FakePluginType();
  }
};

// The clock comes as two 32-bit halves. The high half is widened before the shift, because
// shifting a 32-bit value by 32 is undefined. With high 1 and low 5 the result is 4294967301. The
// count is in units of 100 nanoseconds.
uint64_t NowFileTime() {
  platform::FILETIME t;
  platform::GetSystemTimeAsFileTime(&t);
  return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

TEST_F(LogWriterTest, WithNoLoggerNothingIsFormattedOrAllocated) {
  // The whole table is copied, not just the slot of the logger's tag, so an allocation charged to
  // another tag fails the test too.
  std::vector<TagStatsEntry> before(std::begin(TagStats), std::end(TagStats));
  // A %s whose argument is not a text: formatting it would crash.
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "%s", reinterpret_cast<const char*>(16));
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(TagStats[i].allocations, before[i].allocations) << "slot " << i;
    EXPECT_EQ(TagStats[i].bytes_in_use, before[i].bytes_in_use) << "slot " << i;
  }
}

TEST_F(LogWriterTest, AHostRecordCarriesTheCallAndTheCaller) {
  TestLogger logger;
  logger.Attach();
  // The two readings bracket the write. The bounds checked below are inclusive, since the clock
  // may not advance between the readings and the record.
  const uint64_t before = NowFileTime();
  WriteLogRecord(nullptr, 7, 2, 0x15, nullptr, 42, "Failed to load %ls plugin: 0x%016llX", u"rycon",
                 0x8000000900000000ull);
  const uint64_t after = NowFileTime();
  auto payloads = logger.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  const LogRecord* r = AsRecord(payloads[0]);
  // The UTF-16 argument of %ls arrives as narrow text. The other four texts are empty because
  // there is no plugin, no source and no thread name.
  EXPECT_EQ(TextsOf(r),
            (RecordTexts{"Failed to load rycon plugin: 0x8000000900000000", "", "", "", ""}));
  EXPECT_EQ(r->category, 7u);
  EXPECT_EQ(r->level, 2u);
  // The caller's 0x15 is kept, and the writer adds the offset-form bit itself.
  EXPECT_EQ(r->flags, 0x15u | kLogRecordOffsetForm);
  EXPECT_EQ(r->source_number, 0u);  // no source: no number either
  EXPECT_GE(r->time, before);
  EXPECT_LE(r->time, after);
  EXPECT_EQ(r->process_id, static_cast<uint64_t>(platform::GetCurrentProcessId()));
  EXPECT_EQ(r->thread_id, platform::GetCurrentThreadId());
  // A null plugin leaves all 16 identity bytes zero.
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(r->plugin_identity, zero, 16), 0);
  // The committed state word: S, and p, and nothing else.
  const uint64_t state = *reinterpret_cast<const uint64_t*>(logger.ring());
  EXPECT_EQ(state, RingStateWord(static_cast<uint32_t>(payloads[0].size()), false));
}

TEST_F(LogWriterTest, APluginRecordCarriesItsIdentityNameAndVersion) {
  TestLogger logger;
  logger.Attach();
  FakePlugin plugin("rybus", "1.2.3.4");
  WriteLogRecord(plugin.body(), 0, 4, 0, "bus.c", 120, "%d items", 3);
  auto payloads = logger.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  const LogRecord* r = AsRecord(payloads[0]);
  RecordTexts texts = TextsOf(r);
  EXPECT_EQ(texts.message, "3 items");
  EXPECT_EQ(texts.plugin_name, "rybus");
  EXPECT_EQ(texts.plugin_version, "1.2.3.4");
  EXPECT_EQ(texts.source, "bus.c");
  EXPECT_EQ(r->source_number, 120u);
  // The identity is compared with the first 16 bytes of the plugin's body.
  EXPECT_EQ(std::memcmp(r->plugin_identity, plugin.body(), 16), 0);
}

TEST_F(LogWriterTest, AnObjectThatIsNotAPluginAbandonsTheWrite) {
  TestLogger logger;
  logger.Attach();
  // The length is given explicitly and counts the four characters without the terminating zero.
  StringSpan text = {4, "rybu"};
  StringObject* string = nullptr;
  ASSERT_EQ(CreateStringUtf8(&text, &string, kLoggerTag), StatusSuccess);
  // The string is a valid object with a header, so what is refused here is its type.
  WriteLogRecord(string, 0, 4, 0, nullptr, 0, "never");
  EXPECT_TRUE(logger.Payloads().empty());
  EXPECT_EQ(Messages(),
            std::vector<Message>{StatusMessage(Component::Logger, 17, StatusInvalidArgument)});
  // Creating the string left the test holding a reference, which it has to give back.
  ReleaseObject(string);
}

TEST_F(LogWriterTest, TheFlagBitsOfTheRecordItselfAreNotTheCallers) {
  TestLogger logger;
  logger.Attach();
  // Bit 30 would tell a consumer that the texts live elsewhere: it never reaches the ring.
  WriteLogRecord(nullptr, 0, 4, kLogRecordHeaderOnly | 3, nullptr, 0, "x");
  auto payloads = logger.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  // Of the flags passed in, the low bits 3 survive, the header-only bit is dropped and the
  // offset-form bit is added.
  EXPECT_EQ(AsRecord(payloads[0])->flags, 3u | kLogRecordOffsetForm);

  // Bit 31 cannot be packed: the write is abandoned.
  ClearMessages();
  WriteLogRecord(nullptr, 0, 4, kLogRecordOffsetForm, nullptr, 0, "y");
  // The one payload is still "x" from the first write; "y" added nothing.
  EXPECT_EQ(logger.Payloads().size(), 1u);
  // Two messages come from one abandoned write, and their order is part of the check: 16 first,
  // then 17.
  EXPECT_EQ(Messages(),
            (std::vector<Message>{StatusMessage(Component::Logger, 16, StatusInvalidArgument),
                                  StatusMessage(Component::Logger, 17, StatusInvalidArgument)}));
}

TEST_F(LogWriterTest, EveryAttachedLoggerGetsTheSameBytes) {
  TestLogger first, second, off;
  first.Attach();
  second.Attach();
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "to %s", "both");
  auto a = first.Payloads(), b = second.Payloads();
  ASSERT_EQ(a.size(), 1u);
  // Whole payloads are compared, including the time field, so a record stamped separately for each
  // logger could differ here.
  EXPECT_EQ(a, b);
  EXPECT_TRUE(off.Payloads().empty());
}

TEST_F(LogWriterTest, TheThreadNameIsReadAsTheThreadHasIt) {
  TestLogger logger;
  logger.Attach();
  // Each call uses a new thread, so no name carries over from the call before. Joining before the
  // return puts the records in the ring in the order of the calls.
  auto write_named = [](const std::u16string& name) {
    std::thread t([&] {
      if (!name.empty()) {
        platform::THREAD_NAME_INFORMATION info = {};
        // The length counts bytes, not characters: the eight characters of the second name below
        // give 16.
        info.ThreadName.Length = static_cast<uint16_t>(name.size() * 2);
        info.ThreadName.MaximumLength = info.ThreadName.Length;
        info.ThreadName.Buffer = const_cast<char16_t*>(name.data());
        EXPECT_EQ(
            platform::NtSetInformationThread(platform::GetCurrentThread(),
                                             platform::ThreadNameInformation, &info, sizeof info),
            platform::STATUS_SUCCESS);
      }
      WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "m");
    });
    t.join();
  };
  write_named(u"");
  write_named(u"worker \u00e9");
  // 16 bytes of record and 100 of characters: more than the first buffer of 80.
  write_named(std::u16string(50, u'n'));
  auto payloads = logger.Payloads();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(TextsOf(AsRecord(payloads[0])).thread_name, "");
  // U+00E9 becomes the two UTF-8 bytes C3 A9, so eight UTF-16 units come out as nine bytes.
  EXPECT_EQ(TextsOf(AsRecord(payloads[1])).thread_name, "worker \xC3\xA9");
  EXPECT_EQ(TextsOf(AsRecord(payloads[2])).thread_name, std::string(50, 'n'));
  // Neither a missing name nor one too long for the first buffer is reported as an error.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LogWriterTest, AThreadThatIsRenamedBetweenRecordsWritesEachUnderItsNameOfTheMoment) {
  // The writer keeps the last name a thread converted; each record must still carry the name the
  // thread has when it writes, also after a rename to a name of the same length, to an
  // ill-formed one (not converted: traced, empty) and back, and to no name.
  TestLogger logger;
  logger.Attach();
  // "bravo" has the length of "alpha", so comparing lengths alone would keep the old name. The
  // fourth name is a lone high surrogate, which has no UTF-8 form.
  const std::u16string names[] = {u"alpha", u"alpha", u"bravo", std::u16string(1, u'\xD800'),
                                  u"bravo", u"",      u"alpha"};
  // A single thread writes all seven records, since a name kept per thread can only go stale
  // within one thread.
  std::thread t([&] {
    for (const std::u16string& name : names) {
      platform::THREAD_NAME_INFORMATION info = {};
      // An empty name is set like the others, with length 0, which clears the previous one.
      info.ThreadName.Length = static_cast<uint16_t>(name.size() * 2);
      info.ThreadName.MaximumLength = info.ThreadName.Length;
      info.ThreadName.Buffer = const_cast<char16_t*>(name.data());
      EXPECT_EQ(
          platform::NtSetInformationThread(platform::GetCurrentThread(),
                                           platform::ThreadNameInformation, &info, sizeof info),
          platform::STATUS_SUCCESS);
      WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "m");
    }
  });
  t.join();
  auto payloads = logger.Payloads();
  // The ill-formed name costs its record only the name, not the write.
  ASSERT_EQ(payloads.size(), 7u);
  const char* expected[] = {"alpha", "alpha", "bravo", "", "bravo", "", "alpha"};
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(TextsOf(AsRecord(payloads[i])).thread_name, expected[i]) << i;
  const std::vector<Message> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);  // the ill-formed name only
  EXPECT_EQ(messages[0].component, Component::Logger);
  EXPECT_EQ(messages[0].number, 15);
}

TEST_F(LogWriterTest, ARecordIsWrittenWithoutTheThreadNameWhenItCannotBeRead) {
  TestLogger logger;
  logger.Attach();
  constexpr auto kDenied = static_cast<uint32_t>(platform::STATUS_ACCESS_DENIED);
  // The failure is armed just before the write, so that the query for the thread name meets it.
  platform::fault::Arm(platform::fault::Service::QueryInformationThread, 1, kDenied);
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "nameless");
  auto payloads = logger.Payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(TextsOf(AsRecord(payloads[0])), (RecordTexts{"nameless", "", "", "", ""}));
  // Only message 15 appears. Message 17, which accompanies an abandoned write in the tests above,
  // must be absent.
  EXPECT_EQ(Messages(), std::vector<Message>{
                            StatusMessage(Component::Logger, 15, StatusFromNtStatus(kDenied))});
}

int32_t StrongCount(void* body) {
  return HeaderOfBody(body)->strong;
}

TEST_F(LogWriterTest, AttachingTwiceOrDetachingWhatIsNotAttachedChangesNothing) {
  TestLogger logger;
  // The one reference is the test logger's own.
  EXPECT_EQ(StrongCount(logger.body()), 1);
  DetachLogger(logger.body());  // not attached
  EXPECT_EQ(StrongCount(logger.body()), 1);
  logger.Attach();
  EXPECT_EQ(StrongCount(logger.body()), 2);
  logger.Attach();
  // The second attach takes no further reference, which is why the single detach below brings the
  // count back to 1.
  EXPECT_EQ(StrongCount(logger.body()), 2);
  EXPECT_TRUE(IsLoggerAttached(logger.body()));
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "once");
  EXPECT_EQ(logger.Payloads().size(), 1u);  // one link, one entry
  DetachLogger(logger.body());
  EXPECT_FALSE(IsLoggerAttached(logger.body()));
  EXPECT_EQ(StrongCount(logger.body()), 1);
  DetachLogger(logger.body());
  EXPECT_EQ(StrongCount(logger.body()), 1);
  logger.Attach();  // attachable again
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "twice");
  // The ring keeps "once" across the detach, and reading the payloads earlier did not consume it,
  // so both records are counted.
  EXPECT_EQ(logger.Payloads().size(), 2u);
}

TEST_F(LogWriterTest, AttachRefusesAnObjectThatIsNotALogger) {
  void* body = nullptr;
  // The object is of another type. Attach reports that by its status, while detach must simply
  // leave the count alone.
  ASSERT_EQ(CreateObject(g_alloc_type, 96, kLoggerTag, &body, 0), StatusSuccess);
  EXPECT_EQ(AttachLogger(body), StatusInvalidArgument);
  DetachLogger(body);
  EXPECT_EQ(StrongCount(body), 1);
  ReleaseObject(body);

  // A Logger object made as any object is made, without its ring.
  ASSERT_EQ(CreateObject(g_logger_type, 0, kLoggerTag, &body, 0), StatusSuccess);
  EXPECT_EQ(AttachLogger(body), StatusInvalidArgument);
  // The reading side answers 0 for a logger without a ring as well.
  EXPECT_EQ(WaitForLogRecords(body, nullptr, 0), 0u);
  EXPECT_EQ(ReadLogRecords(body, nullptr, nullptr), 0u);
  ReleaseObject(body);
}

TEST_F(LogWriterTest, DetachWaitsForTheWriterInside) {
  TestLogger logger, other;
  logger.Attach();
  other.Attach();
  // A writer inside the logger, as the delivery loop leaves it between its two list passes.
  std::atomic_ref<uint64_t> in_use(logger.prefix()->in_use);
  in_use.fetch_add(kLoggerWriterUnit);
  std::atomic<bool> returned{false};
  // The detach needs its own thread because it blocks until the simulated writer has left.
  std::thread detacher([&] {
    DetachLogger(logger.body());
    returned = true;
  });
  while ((in_use.load() & kLoggerDetaching) == 0) std::this_thread::yield();
  // Writers that start now skip the logger being detached.
  WriteLogRecord(nullptr, 0, 4, 0, nullptr, 0, "later");
  // The other logger still receives the record, so a detach in progress holds up neither the
  // writer nor the rest of the list.
  EXPECT_TRUE(logger.Payloads().empty());
  EXPECT_EQ(other.Payloads().size(), 1u);
  // The pause gives a detach that does not wait time to return and be caught. A slow machine
  // cannot make the check fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned.load());
  // The logger counts as attached until the detach has finished waiting.
  EXPECT_TRUE(IsLoggerAttached(logger.body()));
  // The writer leaves as the delivery loop does: the last one out wakes the detacher.
  const uint64_t before = in_use.fetch_sub(kLoggerWriterUnit);
  // The value before the subtraction holds the detaching bit and exactly one writer, so the
  // "later" write left no count behind and this writer is the last one out.
  EXPECT_EQ(before, kLoggerDetaching | kLoggerWriterUnit);
  platform::WakeByAddressSingle(&logger.prefix()->in_use);
  detacher.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(IsLoggerAttached(logger.body()));
}

}  // namespace
}  // namespace ry::test
