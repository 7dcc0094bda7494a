// SetThreadName: the length limits, odd lengths, an empty name, the kernel's copy, and the
// platform's refusal. Each case names a thread of its own.

#include "os/thread_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/ntstatus.h"
#include "platform/threads.h"
#include "tests/host/host_test_support.h"

namespace ry {
namespace {

// Reads back the name of the calling thread, so it must run on the thread that was named. The
// first query only learns the size, and the second fills a buffer of that size.
std::u16string StoredName() {
  uint32_t needed = 0;
  platform::NtQueryInformationThread(platform::GetCurrentThread(), platform::ThreadNameInformation,
                                     nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  if (platform::NtQueryInformationThread(platform::GetCurrentThread(),
                                         platform::ThreadNameInformation, buffer.data(), needed,
                                         nullptr) != platform::STATUS_SUCCESS)
    return u"<query failed>";
  platform::THREAD_NAME_INFORMATION info;
  std::memcpy(&info, buffer.data(), sizeof info);
  // Length counts bytes, so 8 bytes make 4 characters. The text is copied out before the buffer is
  // freed.
  return std::u16string(info.ThreadName.Buffer, info.ThreadName.Length / 2);
}

// Gives the kernel's own short name for the calling thread, without the line end, or an empty
// string when it cannot be read.
std::string KernelName() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string line;
  std::getline(comm, line);
  return line;
}

// Captures the traces of a test. The provider is registered before the capture starts, and
// TearDown undoes the two in reverse; the optional lets the capture end at that point.
class ThreadNames : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTraceProvider();
    capture_.emplace(kHostControlGuid, 5, 1);
  }
  void TearDown() override {
    platform::fault::DisarmAll();
    capture_.reset();
    UnregisterTraceProvider();
  }
  std::vector<test::Message> Messages() const { return test::Reduce(capture_->Messages()); }
  std::optional<platform::TraceCapture> capture_;
};

TEST_F(ThreadNames, TheLongestNameIsPassedOnAndOneByteMoreIsTooLong) {
  // The name is set on a short-lived thread, which leaves the test runner's own name alone.
  // Joining at once keeps the captured fixture alive for it.
  std::thread([this] {
    // Span lengths are in bytes while strings count 16-bit units, hence the division by 2.
    std::u16string longest(kMaxThreadNameBytes / 2, u'n');
    StringSpan name = {kMaxThreadNameBytes, longest.data()};
    EXPECT_EQ(SetThreadName(&name), StatusSuccess);
    EXPECT_EQ(StoredName(), longest);
    EXPECT_TRUE(Messages().empty());

    // The text really is one unit longer, so the extra byte claimed below lies inside it. That
    // length is odd as well, so the status also shows that the limit takes precedence over the
    // check for odd lengths.
    std::u16string longer = longest + u"m";
    StringSpan too_long = {kMaxThreadNameBytes + 1, longer.data()};
    EXPECT_EQ(SetThreadName(&too_long), StatusNameTooLong);
    EXPECT_EQ(StoredName(), longest);
    EXPECT_EQ(
        Messages(),
        (std::vector<test::Message>{{trace::Component::ThreadName,
                                     trace::ThreadNameTooLong::kNumber,
                                     {test::U64Bytes(static_cast<uint64_t>(StatusNameTooLong))}}}));
  }).join();
}

TEST_F(ThreadNames, TooLongIsTracedAtVerboseLevelOnly) {
  // Lowers the level from the 5 of SetUp to 4, which drops the message while the status stays the
  // same.
  capture_->Enable(4, 1);
  std::u16string longer(kMaxThreadNameBytes / 2 + 1, u'n');
  StringSpan too_long = {kMaxThreadNameBytes + 1, longer.data()};
  EXPECT_EQ(SetThreadName(&too_long), StatusNameTooLong);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ThreadNames, AnEmptyNameIsPassedOn) {
  std::thread([] {
    // A name is set first, so that the empty one read back must have replaced it.
    StringSpan first = {8, u"main"};
    ASSERT_EQ(SetThreadName(&first), StatusSuccess);
    StringSpan empty = {0, u""};
    EXPECT_EQ(SetThreadName(&empty), StatusSuccess);
    EXPECT_EQ(StoredName(), u"");
  }).join();
}

TEST_F(ThreadNames, AnOddLengthIsRefused) {
  std::thread([] {
    StringSpan first = {8, u"main"};
    ASSERT_EQ(SetThreadName(&first), StatusSuccess);
    // 7 bytes are three and a half characters and lie well inside the text, so only the odd length
    // can be the reason for the refusal.
    StringSpan odd = {7, u"oddname"};
    EXPECT_EQ(SetThreadName(&odd), StatusInvalidArgument);
    EXPECT_EQ(StoredName(), u"main");
  }).join();
}

TEST_F(ThreadNames, TheSpanLengthCountsAndTheKernelCopyEndsAtACharacter) {
  std::thread([] {
    // 13 ASCII characters, then U+20AC (three UTF-8 bytes) that would cross the kernel's 15.
    const char16_t text[] = u"worker-thread\u20ACrest";
    StringSpan name = {14 * 2, text};  // up to and including U+20AC
    ASSERT_EQ(SetThreadName(&name), StatusSuccess);
    // The stored name keeps U+20AC, while the kernel's copy drops it whole: 13 + 3 = 16 bytes is
    // one too many.
    EXPECT_EQ(StoredName(), u"worker-thread\u20AC");
    EXPECT_EQ(KernelName(), "worker-thread");
  }).join();
}

TEST_F(ThreadNames, APlatformRefusalBecomesItsStatus) {
  // No thread is needed here, as the armed refusal keeps the name from being set.
  platform::fault::Arm(platform::fault::Service::SetInformationThread, 1,
                       static_cast<uint32_t>(platform::STATUS_NO_MEMORY));
  StringSpan name = {8, u"main"};
  EXPECT_EQ(SetThreadName(&name),
            StatusFromNtStatus(static_cast<uint32_t>(platform::STATUS_NO_MEMORY)));
}

}  // namespace
}  // namespace ry
