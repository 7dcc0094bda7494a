// The bytes each argument kind puts into a message.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/trace_capture.h"
#include "trace/trace_point.h"

namespace ry::trace {
namespace {

using AllKinds = Point<Component::Host, 94, Level::Error, void(U64, U32, U8, GuidArg)>;
using Strings = Point<Component::Host, 95, Level::Error, void(Str, WStr)>;
using Counted = Point<Component::Host, 96, Level::Error, void(CWStr, U64)>;

using Bytes = std::vector<uint8_t>;

// Copies the object's bytes as they lie in memory, so expectations built from integers follow the
// byte order of the host. A caller may pass a smaller size to take a prefix, but never more than
// sizeof(T), since the read would leave the object.
template <typename T>
Bytes BytesOf(const T& value, size_t size = sizeof(T)) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return Bytes(p, p + size);
}

// Writes each code unit low byte first, then two zero bytes if terminated: u"abc" gives 8 bytes
// with the terminator and 6 without. A character outside the basic plane is two units, so U+1F600
// gives 3D D8 00 DE.
Bytes Utf16Bytes(std::u16string_view text, bool terminated) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

class TraceArgumentsTest : public testing::Test {
 protected:
  // The fixture's members are built before SetUp and destroyed after TearDown, so capture_ already
  // exists when the provider registers and outlives its unregistration.
  void SetUp() override { RegisterTraceProvider(); }
  void TearDown() override { UnregisterTraceProvider(); }

  // Expects exactly one message since the last call and clears the capture, so each trace must be
  // followed by its own call. The size check does not stop the test, hence the guard before
  // messages[0]; with no message the caller gets an empty list.
  std::vector<Bytes> Only() {
    auto messages = capture_.Messages();
    EXPECT_EQ(messages.size(), 1u);
    capture_.Clear();
    return messages.empty() ? std::vector<Bytes>{} : messages[0].arguments;
  }

  platform::TraceCapture capture_{kHostControlGuid, 5, 1};
};

TEST_F(TraceArgumentsTest, FixedSizeValues) {
  const platform::Guid guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  RY_TRACE(AllKinds, uint64_t{0x1122334455667788}, uint32_t{0xAABBCCDD}, uint8_t{'S'}, &guid);
  auto args = Only();
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], BytesOf(uint64_t{0x1122334455667788}));
  EXPECT_EQ(args[1], BytesOf(uint32_t{0xAABBCCDD}));
  EXPECT_EQ(args[2], Bytes{'S'});
  // The first three fields appear low byte first, so 0x01020304 becomes 4, 3, 2, 1; the last eight
  // bytes keep their order.
  const Bytes guid_bytes = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(args[3], guid_bytes);
}

TEST_F(TraceArgumentsTest, NarrowAndWideStrings) {
  struct Case {
    const char* narrow;
    const char16_t* wide;
    Bytes narrow_bytes;
    Bytes wide_bytes;
  };
  const Case cases[] = {
      {nullptr, nullptr, {'N', 'U', 'L', 'L', 0}, Utf16Bytes(u"NULL", true)},
      {"abc", u"abc", {'a', 'b', 'c', 0}, Utf16Bytes(u"abc", true)},
      {"", u"", {0}, {0, 0}},
      {"\xC3\xA9", u"\U0001F600", {0xC3, 0xA9, 0}, Utf16Bytes(u"\U0001F600", true)},
  };
  for (const Case& c : cases) {
    RY_TRACE(Strings, c.narrow, c.wide);
    auto args = Only();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], c.narrow_bytes);
    EXPECT_EQ(args[1], c.wide_bytes);
  }
  // A null UTF-16 string is 10 bytes; 3 characters are 8.
  RY_TRACE(Strings, nullptr, nullptr);
  EXPECT_EQ(Only()[1].size(), 10u);
  RY_TRACE(Strings, "x", u"abc");
  EXPECT_EQ(Only()[1].size(), 8u);
}

// The count is in bytes, not characters: 6 sends only the three units of "plu", with no
// terminator. One counted string fills two arguments, length and characters, which is why two
// parameters give three arguments.
TEST_F(TraceArgumentsTest, CountedWideStringSendsLengthThenCharacters) {
  const char16_t text[] = u"plugin";
  RY_TRACE(Counted, (CountedWStr{6, text}), uint64_t{1});
  auto args = Only();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], BytesOf(uint16_t{6}));
  EXPECT_EQ(args[1], Utf16Bytes(u"plu", false));

  RY_TRACE(Counted, (CountedWStr{0, text}), uint64_t{1});
  args = Only();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], BytesOf(uint16_t{0}));
  EXPECT_TRUE(args[1].empty());

  // A null pointer overrides the given count: 40 is dropped and the length becomes 8, the four
  // units of "NULL" without a terminator.
  RY_TRACE(Counted, (CountedWStr{40, nullptr}), uint64_t{1});
  args = Only();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], BytesOf(uint16_t{8}));
  EXPECT_EQ(args[1], Utf16Bytes(u"NULL", false));
}

}  // namespace
}  // namespace ry::trace
