// Log records: building, packing and unpacking, and what each refuses.

#include <cstring>
#include <vector>

#include "logring/log_record.h"
#include "runtime/allocator.h"
#include "tests/logring/logring_test_support.h"

namespace ry::test {
namespace {

// Checks the two forms of a log record by moving records between them in plain byte vectors.
// Building yields one contiguous block, a 168-byte header followed by the texts, whose spans hold
// offsets marked by kLogRecordOffsetForm. Unpacking copies such a block and turns the offsets into
// addresses, and packing turns the addresses back into offsets in place, so the tests feed one
// operation's output to the other. The refusal tests run tables of cases on fresh inputs and
// compare the returned status as well as what the output or record holds afterwards.
class LogRecordTest : public LogringTest {};

TEST_F(LogRecordTest, EmptyTextsGiveTheSmallestRecord) {
  RecordTexts texts;
  std::vector<uint8_t> bytes = BuildBytes(InfoOf(texts));
  // 168 header bytes plus one terminating zero for each of the five texts.
  ASSERT_EQ(bytes.size(), 173u);
  const LogRecord* r = AsRecord(bytes);
  EXPECT_EQ(r->flags, kLogRecordOffsetForm);
  const StringSpan spans[] = {r->message, r->plugin_name, r->plugin_version, r->source,
                              r->thread_name};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(spans[i].length, 0u);
    // An empty text still owns its terminator, so the offsets run 168 to 172 and stay below the
    // size of 173. That matters because packing and unpacking refuse a span that starts at the
    // end, even an empty one.
    EXPECT_EQ(OffsetOf(spans[i]), 168u + i);
    EXPECT_EQ(bytes[168 + i], 0);
  }
}

TEST_F(LogRecordTest, TextsFollowEachOtherWithAZeroByte) {
  RecordTexts texts{"0123456789", "", "", "", ""};
  std::vector<uint8_t> bytes = BuildBytes(InfoOf(texts));
  // 168 + 10 characters + 5 terminators. The message fills 168 to 177, its zero sits at 178, and
  // the empty plugin name starts at 179.
  ASSERT_EQ(bytes.size(), 183u);
  EXPECT_EQ(OffsetOf(AsRecord(bytes)->plugin_name), 179u);
  EXPECT_EQ(bytes[178], 0);

  RecordTexts all{"message", "rycon", "1.2.3.4", "file.c", "main"};
  bytes = BuildBytes(InfoOf(all));
  EXPECT_EQ(bytes.size(), 168u + 7 + 5 + 7 + 6 + 4 + 5);
  EXPECT_EQ(TextsOf(AsRecord(bytes)), all);
}

TEST_F(LogRecordTest, HeaderValuesAreCarried) {
  RecordTexts texts;
  LogRecordInfo info = InfoOf(texts);
  info.header_size = 7;  // not used: the record's is 160
  // Of the reserved values set here, only reserved2 reaches the record; reserved1 and reserved4
  // must come out as 0.
  info.reserved1 = 0xEEEE;
  info.reserved2 = 0x1111;
  info.time = 0x01D9000000000000ull;
  info.category = 3;
  info.level = 4;
  info.flags = 0x2AAAAAAA;
  for (uint8_t i = 0; i < 16; ++i) info.plugin_identity[i] = static_cast<uint8_t>(0xA0 + i);
  info.source_number = 42;
  info.reserved4 = 0xDDDD;
  // Needs more than 32 bits, so a build that narrowed the process id would fail the comparison
  // below.
  info.process_id = 0x123456789ull;
  info.thread_id = 77;
  std::vector<uint8_t> bytes = BuildBytes(info);
  const LogRecord* r = AsRecord(bytes);
  EXPECT_EQ(r->format, 0u);
  EXPECT_EQ(r->reserved0, 0u);
  EXPECT_EQ(r->header_size, 160u);
  EXPECT_EQ(r->reserved1, 0u);
  EXPECT_EQ(r->reserved2, 0x1111u);
  EXPECT_EQ(r->time, info.time);
  EXPECT_EQ(r->category, 3u);
  EXPECT_EQ(r->level, 4u);
  // The caller's flags survive unchanged; the build only adds the offset-form bit to them.
  EXPECT_EQ(r->flags, 0x2AAAAAAAu | kLogRecordOffsetForm);
  EXPECT_EQ(r->reserved3, 0u);
  EXPECT_EQ(std::memcmp(r->plugin_identity, info.plugin_identity, 16), 0);
  EXPECT_EQ(r->source_number, 42u);
  EXPECT_EQ(r->reserved4, 0u);
  EXPECT_EQ(r->process_id, 0x123456789ull);
  EXPECT_EQ(r->thread_id, 77u);
}

TEST_F(LogRecordTest, BuildRefusesWithoutLeavingAnything) {
  const int64_t before = BytesInUse(kLogRecordTag);
  struct Case {
    const char* name;
    uint64_t message_length;
    uint32_t flags;
    Status expected;
  };
  // The first length is one too many: with the header and five terminators the total is
  // 0x100000000. The second would wrap a 64-bit sum round to 72, which looks like a small valid
  // size, so the overflow has to be caught in the addition itself. The third has an acceptable
  // size and is refused for its flag alone.
  const Case cases[] = {
      {"total above 0xFFFFFFFF", 0xFFFFFFFFull - 168 - 4, 0, StatusOverflow},
      {"lengths that wrap 64 bits", ~uint64_t{0} - 100, 0, StatusOverflow},
      {"offset form asked by the caller", 0, kLogRecordOffsetForm, StatusInvalidArgument},
  };
  for (const Case& c : cases) {
    LogRecordInfo info = {};
    info.message = {c.message_length, nullptr};  // never read: the size is checked first
    info.flags = c.flags;
    // Starting from non-null and non-zero values proves that a refused build clears both outputs
    // rather than leaving them as they were.
    LogRecord* record = reinterpret_cast<LogRecord*>(1);
    uint32_t size = 1;
    EXPECT_EQ(BuildLogRecord(&info, &record, &size), c.expected) << c.name;
    EXPECT_EQ(record, nullptr) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
  }
  EXPECT_EQ(BytesInUse(kLogRecordTag), before);

  // The largest total that fits is accepted by the size check (the allocation may then fail).
  LogRecordInfo info = {};
  // With the header and five terminators this totals exactly 0xFFFFFFFF.
  info.message = {0xFFFFFFFFull - 168 - 5, nullptr};
  // The armed failure ends the build before the message's null characters would be copied. Getting
  // StatusOutOfMemory instead of StatusOverflow shows that the size check was passed.
  platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, 8);
  LogRecord* record = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(BuildLogRecord(&info, &record, &size), StatusOutOfMemory);
}

TEST_F(LogRecordTest, PackChecksInOrderAndLeavesTheRecordAlone) {
  RecordTexts texts{"hello", "p", "v", "s", "t"};
  std::vector<uint8_t> packed = BuildBytes(InfoOf(texts));
  const uint32_t size = static_cast<uint32_t>(packed.size());

  // A pointer-form copy of the record: what Pack accepts.
  auto pointer_form = [&](std::vector<uint8_t> bytes) {
    LogRecord* r = AsRecord(bytes);
    std::vector<uint8_t> out(bytes.size());
    EXPECT_EQ(UnpackLogRecord(r, size, reinterpret_cast<LogRecord*>(out.data()), size, 0),
              StatusSuccess);
    // The spans in the result point into this vector's own heap buffer. Returning it moves or
    // elides the vector, which keeps the buffer; a copy into another vector would still point at
    // the old one.
    return out;
  };

  struct Case {
    const char* name;
    void (*damage)(LogRecord* r, uint8_t* base, uint32_t size);
    // 0 stands for the packed record's real size, here 182.
    uint32_t size;
    Status expected;
  };
  // Sizes 3, 4 and 167 pin the order of the checks. With 4 bytes the format can be read although
  // the header is incomplete, so a wrong format gives StatusUnsupported and not StatusOutOfRange.
  const Case cases[] = {
      {"size below 4", [](LogRecord*, uint8_t*, uint32_t) {}, 3, StatusOutOfRange},
      {"format not 0", [](LogRecord* r, uint8_t*, uint32_t) { r->format = 1; }, 4,
       StatusUnsupported},
      {"size below the header", [](LogRecord*, uint8_t*, uint32_t) {}, 167, StatusOutOfRange},
      {"already in offset form",
       [](LogRecord* r, uint8_t*, uint32_t) { r->flags |= kLogRecordOffsetForm; }, 0,
       StatusInvalidArgument},
      {"a span starting at the end",
       [](LogRecord* r, uint8_t* base, uint32_t size) {
         // Length 0 does not excuse the position: a span has to start inside the record.
         r->source = {0, base + size};
       },
       0, StatusOutOfRange},
      {"a span ending past the end",
       [](LogRecord* r, uint8_t* base, uint32_t size) {
         // Starts on the last byte, 181, and would end at 183 in a record of 182 bytes.
         r->thread_name = {2, base + size - 1};
       },
       0, StatusOutOfRange},
      {"a span before the record",
       [](LogRecord* r, uint8_t* base, uint32_t) {
         r->message = {1, base - 1};
       },
       0, StatusOutOfRange},
      {"a span whose end wraps",
       [](LogRecord* r, uint8_t* base, uint32_t) {
         r->plugin_name = {~uint64_t{0}, base + 200};
       },
       0, StatusOutOfRange},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = pointer_form(packed);
    c.damage(AsRecord(bytes), bytes.data(), size);
    // Taken after the damage, so the comparison shows only what PackLogRecord itself changed.
    const std::vector<uint8_t> before = bytes;
    EXPECT_EQ(PackLogRecord(AsRecord(bytes), c.size == 0 ? size : c.size), c.expected) << c.name;
    // Spans must all be checked before one is rewritten. Converting them one by one would leave a
    // record with mixed offsets and addresses when a later span, such as thread_name, fails.
    EXPECT_EQ(bytes, before) << c.name;
  }

  std::vector<uint8_t> bytes = pointer_form(packed);
  EXPECT_EQ(PackLogRecord(AsRecord(bytes), size), StatusSuccess);
  EXPECT_EQ(bytes, packed);
}

TEST_F(LogRecordTest, UnpackRefusals) {
  RecordTexts texts{"hello", "p", "v", "s", "t"};
  std::vector<uint8_t> packed = BuildBytes(InfoOf(texts));
  const uint32_t size = static_cast<uint32_t>(packed.size());

  // What the destination holds after the failure.
  enum class After { Untouched, Zeroed, Copied };
  struct Case {
    const char* name;
    void (*damage)(LogRecord* r, uint32_t size);
    uint32_t source_size;  // 0: the record's
    uint32_t destination_size;
    uint32_t options;
    Status expected;
    After after;
  };
  // The expected leftovers trace the order of work: a short source or wrong format is refused
  // before the destination is touched, the next checks fail with it zeroed, and the span checks
  // run once the header has been copied. The case with 100 source bytes shows that the format is
  // judged before the full header size.
  const Case cases[] = {
      {"source below 4 bytes", [](LogRecord*, uint32_t) {}, 3, 400, 0, StatusOutOfRange,
       After::Untouched},
      {"format not 0", [](LogRecord* r, uint32_t) { r->format = 5; }, 0, 400, 0, StatusUnsupported,
       After::Untouched},
      {"format not 0 before the size", [](LogRecord* r, uint32_t) { r->format = 5; }, 100, 400, 0,
       StatusUnsupported, After::Untouched},
      {"source below the header", [](LogRecord*, uint32_t) {}, 167, 400, 0, StatusOutOfRange,
       After::Zeroed},
      {"pointer form", [](LogRecord* r, uint32_t) { r->flags &= ~kLogRecordOffsetForm; }, 0, 400, 0,
       StatusInvalidArgument, After::Zeroed},
      {"destination one byte short", [](LogRecord*, uint32_t) {}, 0, size - 1, 0,
       StatusBufferTooSmall, After::Zeroed},
      {"header-only destination below 168", [](LogRecord*, uint32_t) {}, 0, 167, kUnpackHeaderOnly,
       StatusBufferTooSmall, After::Zeroed},
      {"span at the end, even empty",
       [](LogRecord* r, uint32_t size) {
         // In offset form the pointer field carries a number, so this is offset 182 in a record of
         // 182 bytes.
         r->source = {0, reinterpret_cast<const void*>(uintptr_t{size})};
       },
       0, 400, 0, StatusOutOfRange, After::Copied},
      {"span past the end",
       [](LogRecord* r, uint32_t size) {
         // Offset 177 plus 6 gives 183, one byte past the end.
         r->message = {6, reinterpret_cast<const void*>(uintptr_t{size} - 5)};
       },
       0, 400, 0, StatusOutOfRange, After::Copied},
      {"span past the end, header only",
       [](LogRecord* r, uint32_t size) {
         // The spans are checked for a header-only copy too, although the texts themselves are not
         // copied.
         r->thread_name = {2, reinterpret_cast<const void*>(uintptr_t{size} - 1)};
       },
       0, 400, kUnpackHeaderOnly, StatusOutOfRange, After::Copied},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> source = packed;
    // The vector grows to 400 bytes but the size passed stays 182 unless the case sets its own, so
    // spans are judged by the size given and not by the memory behind it.
    source.resize(400);
    c.damage(AsRecord(source), size);
    // 0xCC lets the checks below tell bytes that were never written from bytes that were zeroed.
    std::vector<uint8_t> destination(400, 0xCC);
    Status status = UnpackLogRecord(AsRecord(source), c.source_size == 0 ? size : c.source_size,
                                    reinterpret_cast<LogRecord*>(destination.data()),
                                    c.destination_size, c.options);
    EXPECT_EQ(status, c.expected) << c.name;
    if (c.after == After::Copied) {
      // The header as copied, spans still in offset form: the failing check changed nothing.
      EXPECT_EQ(std::memcmp(destination.data() + 48, source.data() + 48, 120), 0) << c.name;
      continue;
    }
    for (size_t i = 0; i < destination.size(); ++i) {
      // The condition groups as (untouched or beyond the destination size). For a destination of
      // 181 bytes, 0 to 180 must be zero and 181 to 399 must still be 0xCC, which also proves
      // nothing was written past the size given.
      uint8_t expected = c.after == After::Untouched || i >= c.destination_size ? 0xCC : 0;
      ASSERT_EQ(destination[i], expected) << c.name << " at " << i;
    }
  }
}

TEST_F(LogRecordTest, PackThenUnpackReproducesTheRecord) {
  RecordTexts texts{"the message", "rybus", "0.1.0.0", "bus.c", "worker 3"};
  LogRecordInfo info = InfoOf(texts);
  info.time = 99;
  info.level = 2;
  info.category = 8;
  info.flags = 5;
  info.source_number = 17;
  info.process_id = 1000;
  info.thread_id = 1001;
  std::vector<uint8_t> packed = BuildBytes(info);
  const uint32_t size = static_cast<uint32_t>(packed.size());

  std::vector<uint8_t> out(size);
  auto* u = reinterpret_cast<LogRecord*>(out.data());
  ASSERT_EQ(UnpackLogRecord(AsRecord(packed), size, u, size, 0), StatusSuccess);
  // The offset-form bit is gone after unpacking, leaving the caller's flags.
  EXPECT_EQ(u->flags, 5u);
  EXPECT_EQ(u->time, 99u);
  EXPECT_EQ(u->level, 2u);
  EXPECT_EQ(u->category, 8u);
  EXPECT_EQ(u->source_number, 17u);
  EXPECT_EQ(u->process_id, 1000u);
  EXPECT_EQ(u->thread_id, 1001u);
  const LogRecord* p = AsRecord(packed);
  const std::pair<StringSpan, StringSpan> pairs[] = {{u->message, p->message},
                                                     {u->plugin_name, p->plugin_name},
                                                     {u->plugin_version, p->plugin_version},
                                                     {u->source, p->source},
                                                     {u->thread_name, p->thread_name}};
  for (const auto& [unpacked, offset] : pairs) {
    // A full unpack keeps the layout, so an address lies as far into the copy as the offset said.
    // The plugin name, for example, is at 168 + 11 + 1 = 180 in both.
    EXPECT_EQ(static_cast<const uint8_t*>(unpacked.chars) - out.data(),
              static_cast<ptrdiff_t>(OffsetOf(offset)));
    EXPECT_EQ(unpacked.length, offset.length);
  }
  EXPECT_EQ(Text(u->message), texts.message);
  EXPECT_EQ(Text(u->thread_name), texts.thread_name);

  // Packing the unpacked copy gives the original bytes again; a second pack is refused.
  ASSERT_EQ(PackLogRecord(u, size), StatusSuccess);
  EXPECT_EQ(out, packed);
  // The first pack set the offset-form bit, and that bit is what stops offsets from being
  // converted a second time as if they were addresses.
  EXPECT_EQ(PackLogRecord(u, size), StatusInvalidArgument);
  EXPECT_EQ(out, packed);
}

TEST_F(LogRecordTest, HeaderOnlyCopyPointsIntoTheSource) {
  RecordTexts texts{std::string(396 - 168 - 5 - 4, 'm'), "a", "b", "c", "d"};
  std::vector<uint8_t> source = BuildBytes(InfoOf(texts));
  ASSERT_EQ(source.size(), 396u);
  source.resize(400);  // a record in a larger block
  std::vector<uint8_t> destination(168, 0xCC);
  auto* d = reinterpret_cast<LogRecord*>(destination.data());
  // 168 bytes is the smallest destination accepted here. The texts stay in the source, so the
  // source has to outlive any use of the copy's spans.
  ASSERT_EQ(UnpackLogRecord(AsRecord(source), 400, d, 168, kUnpackHeaderOnly), StatusSuccess);
  EXPECT_EQ(d->flags & kLogRecordHeaderOnly, kLogRecordHeaderOnly);
  EXPECT_EQ(d->flags & kLogRecordOffsetForm, 0u);
  EXPECT_EQ(d->header_size, 160u);
  EXPECT_EQ(static_cast<const uint8_t*>(d->message.chars), source.data() + 168);
  EXPECT_EQ(Text(d->message), texts.message);
  // The last text is reached through its span, although the size passed, 400, exceeds the record's
  // 396 bytes.
  EXPECT_EQ(Text(d->thread_name), "d");
}

TEST_F(LogRecordTest, HeaderOnlyCopyIsBoundedByBothBlocks) {
  // A header size that claims far more than the source holds: the copy stops at the source's
  // end (ASan sees any byte read beyond it), and the destination's header size says what came.
  RecordTexts texts{"x", "", "", "", ""};
  std::vector<uint8_t> built = BuildBytes(InfoOf(texts));
  std::vector<uint8_t> source(built);
  AsRecord(source)->header_size = 0xFFFFFFF0u;
  std::vector<uint8_t> destination(1000, 0xCC);
  auto* d = reinterpret_cast<LogRecord*>(destination.data());
  ASSERT_EQ(UnpackLogRecord(AsRecord(source), static_cast<uint32_t>(source.size()), d, 1000,
                            kUnpackHeaderOnly),
            StatusSuccess);
  // header_size leaves out the first 8 bytes, as in 168 - 8 = 160. The source has 168 + 1 + 5 =
  // 174 bytes, so the copy ends there and reports 166.
  EXPECT_EQ(d->header_size, source.size() - 8);
  EXPECT_EQ(destination[source.size()], 0);  // zero-filled beyond the copy
  EXPECT_EQ(Text(d->message), "x");

  // ... and by the destination.
  std::vector<uint8_t> small(170, 0xCC);
  d = reinterpret_cast<LogRecord*>(small.data());
  ASSERT_EQ(UnpackLogRecord(AsRecord(source), static_cast<uint32_t>(source.size()), d, 170,
                            kUnpackHeaderOnly),
            StatusSuccess);
  // Now the destination is the smaller block: 170 bytes are copied, and 170 - 8 = 162.
  EXPECT_EQ(d->header_size, 162u);
}

}  // namespace
}  // namespace ry::test
