// Version-4 UUIDs: version and variant bits in RFC octet order, distinct values, refused versions
// that leave the caller's bytes alone, and a generator failure that zeroes them.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/uuid.h"
#include "platform/errors.h"
#include "platform/trace_capture.h"
#include "runtime/runtime_lifecycle.h"
#include "tests/runtime/runtime_bootstrap.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry {
namespace {

// Checks UUID generation and formatting by the bytes produced and by the trace messages left
// behind. SetUp brings up the runtime and registers the trace provider before opening a capture,
// and TearDown undoes the last two in reverse. Messages copies the capture into plain Seen
// records, which the tests compare with raw argument bytes. The failure test swaps the global
// generator pointer for a failing function and puts it back afterwards.
struct Seen {
  platform::Guid guid;
  uint16_t number;
  std::vector<std::vector<uint8_t>> arguments;
};

class Uuids : public testing::Test {
 protected:
  void SetUp() override {
    test::BootstrapRuntime();
    RegisterTraceProvider();
    capture_.emplace(kHostControlGuid, 5, 1);
  }
  void TearDown() override {
    capture_.reset();
    UnregisterTraceProvider();
  }
  std::vector<Seen> Messages() const {
    std::vector<Seen> out;
    for (const auto& m : capture_->Messages()) out.push_back({m.guid, m.number, m.arguments});
    return out;
  }
  // Takes the value's bytes as they lie in memory, so expected arguments must have the same width
  // as the traced ones.
  static std::vector<uint8_t> Bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  }
  // Optional so that it can be opened after the provider is registered and closed before it is
  // unregistered.
  std::optional<platform::TraceCapture> capture_;
};

const platform::Guid& GuidOf(trace::Component c) {
  return trace::InfoOf(c).guid;
}

TEST_F(Uuids, CarryVersionFourAndTheRfcVariantInOctetOrder) {
  std::set<std::string> seen;
  // One draw could have the right bits by chance; 200 in a row could not plausibly.
  for (int i = 0; i < 200; ++i) {
    uint8_t uuid[kUuidBytes];
    ASSERT_EQ(GenerateUuid(4, uuid), StatusSuccess);
    EXPECT_EQ(uuid[6] & 0xF0, 0x40);
    EXPECT_EQ(uuid[8] & 0xC0, 0x80);
    char text[kUuidTextBytes];
    FormatUuid(uuid, text);
    ASSERT_EQ(std::strlen(text), 36u);
    // Octet 6 follows 12 digits and two hyphens, hence index 14. Octet 8 follows 16 digits and
    // three hyphens, hence 19, where top bits 10 leave the digits 8, 9, a and b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Uuids, FormatWritesTheOctetsInOrder) {
  // Neighbouring octets differ, so a little-endian first field would show as 67452301.
  const uint8_t uuid[kUuidBytes] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0x4c, 0xde,
                                    0x8f, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd};
  char text[kUuidTextBytes];
  FormatUuid(uuid, text);
  EXPECT_STREQ(text, "01234567-89ab-4cde-8f01-23456789abcd");
}

TEST_F(Uuids, OtherVersionsAreRefusedWithTheBytesUntouched) {
  for (uint32_t version : {0u, 1u, 5u}) {
    capture_->Clear();
    uint8_t uuid[kUuidBytes];
    std::memset(uuid, 0x5A, sizeof uuid);
    EXPECT_EQ(GenerateUuid(version, uuid), StatusInvalidArgument);
    for (uint8_t b : uuid) EXPECT_EQ(b, 0x5A);
    auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].guid, GuidOf(trace::Component::RandomIdentifier));
    EXPECT_EQ(messages[0].number, 11);
    EXPECT_EQ(messages[0].arguments, std::vector<std::vector<uint8_t>>{Bytes(&version, 4)});
  }
}

// Generators that fail: one leaves an error, one leaves none (as the random-bytes module does).
platform::Bool FailWithError(uint8_t* buffer, size_t bytes) {
  // Scribbles over the buffer, so that zeroes seen later must come from the failure path.
  std::memset(buffer, 0xEE, bytes);
  platform::SetLastError(platform::ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}
platform::Bool FailWithoutError(uint8_t* buffer, size_t bytes) {
  std::memset(buffer, 0xEE, bytes);
  return 0;
}

TEST_F(Uuids, AGeneratorFailureZeroesTheBytesAndFails) {
  struct Case {
    ProcessPrngFunction generator;
    uint32_t error;
    Status status;
  } cases[] = {
      {FailWithError, platform::ERROR_NOT_ENOUGH_MEMORY,
       StatusFromWin32Error(platform::ERROR_NOT_ENOUGH_MEMORY)},
      {FailWithoutError, 0, StatusUnexpectedResult},
  };
  ProcessPrngFunction real = g_process_prng;
  for (const Case& c : cases) {
    capture_->Clear();
    g_process_prng = c.generator;
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);  // stale: not the generator's
    uint8_t uuid[kUuidBytes];
    std::memset(uuid, 0x5A, sizeof uuid);
    Status status = GenerateUuid(4, uuid);
    // Restored before the checks, since a failed ASSERT leaves the test at once and would keep the
    // failing generator in place.
    g_process_prng = real;
    EXPECT_EQ(status, c.status);
    for (uint8_t b : uuid) EXPECT_EQ(b, 0);
    auto messages = Messages();
    // The generator layer reports first with the 4-byte error, then the identifier layer with the
    // 8-byte status it returns.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].guid, GuidOf(trace::Component::RandomBytes));
    EXPECT_EQ(messages[0].number, 10);
    EXPECT_EQ(messages[0].arguments, std::vector<std::vector<uint8_t>>{Bytes(&c.error, 4)});
    EXPECT_EQ(messages[1].guid, GuidOf(trace::Component::RandomIdentifier));
    EXPECT_EQ(messages[1].number, 10);
    EXPECT_EQ(messages[1].arguments, std::vector<std::vector<uint8_t>>{Bytes(&c.status, 8)});
  }
}

}  // namespace
}  // namespace ry
