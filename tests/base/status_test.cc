#include "base/status.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/process.h"

namespace ry {
namespace {

struct ExitCase {
  uint64_t status;
  uint32_t code;   // the 32-bit exit code of the status
  int posix_exit;  // what the process exits with
};

constexpr ExitCase kExitCases[] = {
    {0, 0, 0},
    {5, 0, 0},                            // a positive status is not a failure
    {0x8000000800000000, 0x80000008, 8},  // StatusUnexpectedResult: the high word
    {0x8000000100000000, 0x80000001, 1},  // StatusOutOfMemory
    {0x8000000000000000, 0x80000000, 1},  // StatusUnsupported: low 8 bits 0 -> 1
    {0x830008000000138F, 5007, 0x8F},     // Win32 error 5007: the low word
    {0x8300080000000000, 1, 1},           // bit 43 with a zero low word -> 1
    {0x85000800C0000005, 0xC0000005, 5},  // NTSTATUS
    // A formatter result sign-extended to 64 bits has every high bit set, bit 43 among them, so the
    // rule takes its low word, the 32-bit result itself.
    {0xFFFFFFFF80070057, 0x80070057, 0x57},
};

// What a parent reads as the exit code: all 32 bits where the system keeps them (Windows), the
// 8-bit status elsewhere.
int ExpectedExit(const ExitCase& c) {
  return platform::kExitCodeKeepsAllBits ? static_cast<int>(c.code) : c.posix_exit;
}

TEST(ExitCode, MapsEachShapeOfStatus) {
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    EXPECT_EQ(ExitCodeOfStatus(static_cast<Status>(c.status)), c.code);
    EXPECT_EQ(platform::ExitStatusOf(c.code), ExpectedExit(c));
  }
}

TEST(ExitCodeDeathTest, ProcessExitsWithTheMappedStatus) {
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    EXPECT_EXIT(platform::ExitProcess(ExitCodeOfStatus(static_cast<Status>(c.status))),
                testing::ExitedWithCode(ExpectedExit(c)), "");
  }
}

TEST(StatusConversions, Win32AndNtStatusShapes) {
  EXPECT_EQ(static_cast<uint64_t>(StatusFromWin32Error(0)), 0x0300080000000000u);
  EXPECT_FALSE(IsFailure(StatusFromWin32Error(0)));
  EXPECT_EQ(static_cast<uint64_t>(StatusFromWin32Error(5)), 0x8300080000000005u);
  EXPECT_EQ(static_cast<uint64_t>(StatusFromWin32Error(577)), 0x8300080000000241u);
  EXPECT_EQ(static_cast<uint64_t>(StatusFromNtStatus(0xC0000005)), 0x85000800C0000005u);
  EXPECT_EQ(static_cast<uint64_t>(StatusFromNtStatus(0x00000103)), 0x0500080000000103u);
  EXPECT_FALSE(IsFailure(StatusFromNtStatus(0x00000103)));
}

TEST(StatusConversions, OwnCodesHaveBit43ClearAndTheirValues) {
  struct Own {
    Status status;
    uint64_t value;
  };
  const Own own[] = {
      {StatusUnsupported, 0x8000000000000000},     {StatusOutOfMemory, 0x8000000100000000},
      {StatusInvalidArgument, 0x8000000200000000}, {StatusNotRegistered, 0x8000000300000000},
      {StatusNotPermitted, 0x8000000500000000},    {StatusUnexpectedResult, 0x8000000800000000},
      {StatusOutOfRange, 0x8000000900000000},      {StatusVariableNotFound, 0x8000000a00000000},
      {StatusBufferTooSmall, 0x8000000c00000000},  {StatusTimeout, 0x8000000d00000000},
      {StatusOverflow, 0x8000001000000000},        {StatusNotFound, 0x8000001100000000},
      {StatusNameTooLong, 0x8000001200000000},     {StatusInvalidName, 0x8000001800000000},
  };
  for (const Own& o : own) {
    EXPECT_EQ(static_cast<uint64_t>(o.status), o.value);
    EXPECT_TRUE(IsFailure(o.status));
    EXPECT_EQ(static_cast<uint64_t>(o.status) & (1ull << 43), 0u);
    EXPECT_EQ(ExitCodeOfStatus(o.status), static_cast<uint32_t>(o.value >> 32));
  }
}

TEST(StatusName, NamesOwnCodesAndPlatformShapes) {
  EXPECT_STREQ(StatusName(StatusNotFound), "StatusNotFound");
  EXPECT_STREQ(StatusName(StatusUnsupported), "StatusUnsupported");
  EXPECT_STREQ(StatusName(0), "StatusSuccess");
  EXPECT_STREQ(StatusName(StatusFromWin32Error(5007)), "Win32Error");
  EXPECT_STREQ(StatusName(StatusFromNtStatus(0xC0000005)), "NtStatus");
  EXPECT_STREQ(StatusName(StatusFormatInsufficientBuffer), "STRSAFE_E_INSUFFICIENT_BUFFER");
  EXPECT_EQ(StatusName(static_cast<Status>(0x8000007700000000)), nullptr);
  EXPECT_EQ(TraceStatus(StatusFromWin32Error(0)), 0u);
  EXPECT_EQ(TraceStatus(StatusNotFound), 0x8000001100000000u);
}

}  // namespace
}  // namespace ry
