// Message records and trace files: every length is checked, and a reader hands over what it
// could read before a fault.

#include "tools/rytrace/trace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/trace_session.h"

namespace rytrace {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a message record in memory: the fixed part, then for each argument a 4-byte length and
// its bytes. Message(7, {"abc", "", "0123456789"}) takes 56 + (4 + 3) + (4 + 0) + (4 + 10) = 81
// bytes. The tests below patch such records at fixed byte offsets, so they depend on this layout.
Bytes Message(uint16_t number, const std::vector<std::string>& args) {
  platform::TraceMessageRecord fixed{};
  fixed.header.type = platform::kTraceRecordMessage;
  fixed.header.argument_count = static_cast<uint16_t>(args.size());
  fixed.message_flags = 0x2B;
  fixed.number = number;
  Bytes out(sizeof fixed);
  for (const std::string& a : args) {
    uint32_t length = static_cast<uint32_t>(a.size());
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&length),
               reinterpret_cast<uint8_t*>(&length) + 4);
    out.insert(out.end(), a.begin(), a.end());
  }
  // The size is known once the arguments are in, so the fixed part is copied last, into the room
  // kept for it at the front. Copied earlier, it would carry a size of zero.
  fixed.header.size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data(), &fixed, sizeof fixed);
  return out;
}

// The size field equals the struct's size, which the reader insists on for a lost record.
Bytes Lost(uint64_t count) {
  platform::TraceLostRecord lost{
      {sizeof(platform::TraceLostRecord), platform::kTraceRecordLost, 0}, 42, 0, count};
  Bytes out(sizeof lost);
  std::memcpy(out.data(), &lost, sizeof lost);
  return out;
}

// A header of the current version: magic at offset 0, version at 8, header size at 12. The other
// 32 of its 48 bytes, the place of the catalogue hash, stay zero. Tests patch bytes 8 and 12 to
// make bad headers.
Bytes Header() {
  Bytes out(kTraceFileHeaderSize);
  std::memcpy(out.data(), kTraceFileMagic, 8);
  std::memcpy(out.data() + 8, &kTraceFileVersion, 4);
  std::memcpy(out.data() + 12, &kTraceFileHeaderSize, 4);
  return out;
}

Bytes Concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What one read gave. The records handed over before a fault are kept beside the error, so a test
// can check both.
struct ReadOutcome {
  bool ok;
  std::string error;
  std::vector<Bytes> records;
};

// Reads from memory. The callback copies each record, so the outcome does not depend on how long
// the reader's pointers stay valid.
ReadOutcome Read(const Bytes& data) {
  ReadOutcome outcome;
  outcome.ok = ReadTraceData(
      data.data(), data.size(),
      [&](const uint8_t* r, size_t n) { outcome.records.emplace_back(r, r + n); }, &outcome.error);
  return outcome;
}

TEST(TraceRecordTest, ParseChecksEveryLength) {
  Bytes good = Message(7, {"abc", "", "0123456789"});
  platform::TraceMessageView view;
  std::string error;
  ASSERT_TRUE(platform::ParseTraceMessage(good.data(), good.size(), &view, &error)) << error;
  ASSERT_EQ(view.arguments.size(), 3u);
  EXPECT_EQ(view.arguments[2].size, 10u);
  EXPECT_EQ(std::memcmp(view.arguments[2].data, "0123456789", 10), 0);

  struct Case {
    const char* what;
    Bytes record;
    const char* expect;
  };
  // Changes a fresh copy of good, so that the damage of one case does not carry over into the
  // next.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // Offset 0 is the size field, 4 the type, 6 the argument count and 56 the first argument's
  // length. With a count of 9, the fourth argument finds no bytes left for its length. With a
  // count of 2, the third argument's 14 bytes are left over. A first length of 200 exceeds the 21
  // bytes that follow it.
  const Case cases[] = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 40),
       "shorter than its header"},
      {"size field disagrees", with([](Bytes& b) { b[0] += 1; }), "says"},
      {"not a message", with([](Bytes& b) { b[4] = 2; }), "not a message"},
      {"more arguments than bytes", with([](Bytes& b) { b[6] = 9; }), "has no length"},
      {"argument runs past the end", with([](Bytes& b) { b[56] = 200; }), "runs past the record"},
      {"bytes after the arguments", with([](Bytes& b) { b[6] = 2; }), "after the last argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(platform::ParseTraceMessage(c.record.data(), c.record.size(), &view, &error));
    // The text is checked as well as the result, so a record refused for a different reason than
    // the intended one fails the test.
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

TEST(TraceFileTest, WriterAndReaderRoundTrip) {
  // The process id in the name keeps test processes that run at once from writing the same file.
  std::string path = testing::TempDir() + "/roundtrip-" + std::to_string(getpid()) + ".rytrace";
  std::vector<Bytes> records = {Message(1, {"a"}), Lost(3), Message(2, {}),
                                Message(3, {"xyz", ""})};
  TraceFileWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, false, &error)) << error;
  for (const Bytes& r : records) ASSERT_TRUE(writer.Write(r.data(), r.size()));
  ASSERT_TRUE(writer.Close(&error)) << error;

  std::vector<Bytes> read;
  ASSERT_TRUE(ReadTraceFile(
      path, [&](const uint8_t* r, size_t n) { read.emplace_back(r, r + n); }, &error))
      << error;
  EXPECT_EQ(read, records);
  unlink(path.c_str());
}

TEST(TraceFileTest, AFileReadAsAStreamGivesWhatItsBytesGive) {
  // Records of many sizes, the largest possible among them, so that records straddle every
  // refill of the reader's window.
  std::vector<Bytes> records;
  // The argument lengths climb by 37 and wrap at 5000: 0, 37, 74, up to 4995 at i = 135, then 32
  // at i = 136.
  for (size_t i = 0; i < 400; ++i) records.push_back(Message(1, {std::string(i * 37 % 5000, 'x')}));
  // What remains for the text after the fixed part and the argument's 4-byte length, so this
  // record is exactly kTraceMaxRecordSize long.
  size_t largest = platform::kTraceMaxRecordSize - sizeof(platform::TraceMessageRecord) - 4;
  records.insert(records.begin() + 150, Message(2, {std::string(largest, 'y')}));
  records.push_back(Lost(5));
  Bytes whole = Header();
  for (const Bytes& r : records) whole.insert(whole.end(), r.begin(), r.end());

  std::string path = testing::TempDir() + "/stream-" + std::to_string(getpid()) + ".rytrace";
  // The cuts leave the file whole, end it inside the last record, at half its size, at a fixed
  // point further in, and inside the header. The 400 messages alone take over a million bytes, so
  // 300000 lies within the data.
  for (size_t cut : {whole.size(), whole.size() - 1, whole.size() / 2, size_t{300000}, size_t{9}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(cut));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    // The read from memory is the reference: the streamed read must give the same result, error
    // text and records, for a cut file too.
    ReadOutcome expected = Read(bytes);
    ReadOutcome streamed;
    streamed.ok = ReadTraceFile(
        path, [&](const uint8_t* r, size_t n) { streamed.records.emplace_back(r, r + n); },
        &streamed.error);
    EXPECT_EQ(streamed.ok, expected.ok);
    EXPECT_EQ(streamed.error, expected.error);
    EXPECT_EQ(streamed.records, expected.records);
  }
  // Without this check, the loop above would also pass if both readers failed in the same way.
  ReadOutcome all = Read(whole);
  EXPECT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.records, records);
  unlink(path.c_str());
}

TEST(TraceFileTest, EveryTruncationIsReportedAfterTheWholeRecordsBeforeIt) {
  std::vector<Bytes> records = {Message(1, {"first"}), Lost(2), Message(3, {"third", "x"})};
  Bytes file = Concat({Header(), records[0], records[1], records[2]});
  std::vector<size_t> ends;  // byte offset after each record
  size_t at = kTraceFileHeaderSize;
  // The first record takes 56 + 4 + 5 = 65 bytes after the 48 of the header, so ends[0] is 113.
  for (const Bytes& r : records) ends.push_back(at += r.size());

  // Stops short of the full size; the complete file is read after the loop.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ReadOutcome outcome = Read(Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    // A cut right after the header or after a record leaves a valid, shorter file. At 113 one
    // record is read without error; at 114 the same record is read, but the stray byte is a fault.
    bool at_boundary = cut == kTraceFileHeaderSize || (whole > 0 && ends[whole - 1] == cut);
    EXPECT_EQ(outcome.ok, at_boundary) << outcome.error;
    ASSERT_EQ(outcome.records.size(), whole);
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(outcome.records[i], records[i]);
    // With fewer than 8 bytes the magic itself is incomplete, and the reader may give another
    // reason than truncation.
    if (!at_boundary && cut >= 8) {
      EXPECT_NE(outcome.error.find("truncated"), std::string::npos) << outcome.error;
    }
  }
  EXPECT_TRUE(Read(file).ok);
}

TEST(TraceFileTest, MalformedFilesGiveTheReasonAndTheRecordsBefore) {
  Bytes good = Message(1, {"ok"});
  // Takes the record by value, so good stays intact for the other cases. The bytes given are the
  // field's little-endian form.
  auto record_with = [](Bytes r, size_t offset, std::vector<uint8_t> bytes) {
    std::memcpy(r.data() + offset, bytes.data(), bytes.size());
    return r;
  };
  struct Case {
    const char* what;
    Bytes file;
    size_t records_before;
    const char* expect;
  };
  Bytes bad_magic = Header();
  bad_magic[0] = 'X';
  Bytes bad_version = Header();
  bad_version[8] = 3;
  Bytes bad_header_size = Header();
  bad_header_size[12] = 20;
  Bytes first_version_sized_as_second = Header();  // version 1 has no room for the hash
  first_version_sized_as_second[8] = 1;
  Bytes second_version_sized_as_first = Header();
  second_version_sized_as_first[12] = 16;
  // Shortened to the 16 bytes it claims, so the record follows directly and the claimed size is
  // the one thing wrong with it.
  second_version_sized_as_first.resize(16);
  Bytes cut_header = Header();
  // Keeps the 16 bytes before the hash and 14 of its 32, while the header still claims 48.
  cut_header.resize(30);
  // Where the header is sound, a good record comes first and must still be handed over, hence the
  // count of 1. The sizes tried are 4, less than a record header, and 0x20000 = 131072, above the
  // limit. A message relabelled as type 2 is 62 bytes long, which is not the size of a lost
  // record.
  const Case cases[] = {
      {"not a trace file", Concat({bad_magic, good}), 0, "bad magic"},
      {"too short to be one", Bytes{'h', 'i'}, 0, "not a trace file"},
      {"another version", Concat({bad_version, good}), 0, "version 3"},
      {"another header size", Concat({bad_header_size, good}), 0, "header size"},
      {"first version with the second's header size", Concat({first_version_sized_as_second, good}),
       0, "bad header size 48"},
      {"second version with the first's header size", Concat({second_version_sized_as_first, good}),
       0, "bad header size 16"},
      {"cut inside the catalogue hash", cut_header, 0,
       "truncated: the file ends inside its header"},
      {"record smaller than its header",
       Concat({Header(), good, record_with(good, 0, {4, 0, 0, 0})}), 1, "impossible size"},
      {"record larger than any may be",
       Concat({Header(), good, record_with(good, 0, {0, 0, 2, 0})}), 1, "impossible size"},
      {"unknown record type", Concat({Header(), good, record_with(good, 4, {9, 0})}), 1,
       "unknown type 9"},
      {"lost record of the wrong size", Concat({Header(), good, record_with(good, 4, {2, 0})}), 1,
       "lost record"},
      {"message with a broken argument",
       Concat({Header(), good, record_with(good, 56, {99, 0, 0, 0})}), 1, "runs past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadOutcome outcome = Read(c.file);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.records.size(), c.records_before);
    EXPECT_NE(outcome.error.find(c.expect), std::string::npos) << outcome.error;
  }
}

// The header names the catalogue the messages need; files of the first version, which did not,
// are read all the same.
TEST(TraceFileTest, TheHeaderCarriesTheCatalogueHash) {
  CatalogueHash hash = HashCatalogueText("a catalogue");
  std::string path = testing::TempDir() + "/hash-" + std::to_string(getpid()) + ".rytrace";
  TraceFileWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, true, hash, &error)) << error;
  Bytes record = Message(3, {"x"});
  ASSERT_TRUE(writer.Write(record.data(), record.size()));
  ASSERT_TRUE(writer.Close(&error)) << error;

  std::vector<TraceFileHeader> headers;
  ReadOptions options;
  // Both reads below that reuse these options append to the same vector, so it is cleared before
  // each of them.
  options.on_header = [&](const TraceFileHeader& h) { headers.push_back(h); };
  size_t records = 0;
  ASSERT_TRUE(ReadTraceFile(
      path, [&](const uint8_t*, size_t) { ++records; }, &error, options))
      << error;
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].version, kTraceFileVersion);
  EXPECT_TRUE(headers[0].has_catalogue_hash);
  EXPECT_EQ(headers[0].catalogue_hash, hash);
  EXPECT_EQ(records, 1u);
  unlink(path.c_str());

  // A first-version header written by hand: the same three leading fields, and records from offset
  // 16 on.
  Bytes first(16);
  std::memcpy(first.data(), kTraceFileMagic, 8);
  std::memcpy(first.data() + 8, &kTraceFileVersion1, 4);
  std::memcpy(first.data() + 12, &kTraceFileHeaderSize1, 4);
  Bytes old = Concat({first, record});
  headers.clear();
  records = 0;
  ASSERT_TRUE(ReadTraceData(
      old.data(), old.size(), [&](const uint8_t*, size_t) { ++records; }, &error, options))
      << error;
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].version, kTraceFileVersion1);
  EXPECT_FALSE(headers[0].has_catalogue_hash);
  EXPECT_EQ(records, 1u);

  // A zero hash says the writer knew no catalogue.
  headers.clear();
  Bytes unknown = Concat({Header(), record});
  ASSERT_TRUE(ReadTraceData(
      unknown.data(), unknown.size(), [](const uint8_t*, size_t) {}, &error, options));
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_FALSE(headers[0].has_catalogue_hash);
}

}  // namespace
}  // namespace rytrace
