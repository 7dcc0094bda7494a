// Thread and process identity (also across a fork), thread names (kept in UTF-16, the kernel's
// copy cut at a character boundary), the system time and address waits.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/modules.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/time.h"

namespace platform {
namespace {

// Checks the thread, time and wait calls against what the Linux kernel and the C++ library report
// for the same thread or clock. SetName and GetName wrap the set and query calls for the calling
// thread, and KernelName reads the kernel's copy, so a test can compare the two after a set. A
// name is state of its thread, so the name tests run their bodies in a new std::thread and join
// it, which leaves the test runner's own name alone. The wait tests pair a word in memory with a
// compare value and check the result and, on failure, the last error.
NTSTATUS SetName(const std::u16string& name) {
  THREAD_NAME_INFORMATION info;
  // Length counts bytes, not characters: u"main" gives 8. The field has 16 bits, so a name may
  // have at most 32767 characters here.
  info.ThreadName.Length = static_cast<uint16_t>(name.size() * 2);
  info.ThreadName.MaximumLength = info.ThreadName.Length;
  info.ThreadName.Buffer = const_cast<char16_t*>(name.data());
  return NtSetInformationThread(GetCurrentThread(), ThreadNameInformation, &info, sizeof info);
}

// Asks twice: the first call has no buffer and reports the size, the second fills a buffer of
// exactly that size. The name is returned as a copy because the characters lie in the local
// buffer.
std::u16string GetName() {
  uint32_t needed = 0;
  NTSTATUS s =
      NtQueryInformationThread(GetCurrentThread(), ThreadNameInformation, nullptr, 0, &needed);
  EXPECT_EQ(s, STATUS_BUFFER_TOO_SMALL);
  std::vector<unsigned char> buffer(needed);
  uint32_t returned = 0;
  EXPECT_EQ(NtQueryInformationThread(GetCurrentThread(), ThreadNameInformation, buffer.data(),
                                     needed, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, needed);
  THREAD_NAME_INFORMATION info;
  // The copied header still points into buffer, so buffer has to live until the string is built.
  std::memcpy(&info, buffer.data(), sizeof info);
  EXPECT_EQ(info.ThreadName.Length, info.ThreadName.MaximumLength);
  // The characters follow the header directly, in the same block the caller supplied.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(info.ThreadName.Buffer), buffer.data() + sizeof info);
  return std::u16string(info.ThreadName.Buffer, info.ThreadName.Length / 2);
}

// The path resolves to the thread that opens it, so this must run on the thread whose name is
// wanted. getline drops the newline that ends the kernel's line.
std::string KernelName() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string line;
  std::getline(comm, line);
  return line;
}

TEST(Identity, ThreadAndProcessIdsAreTheKernels) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  // The raw system call gives the kernel's own answer, independent of any id the platform layer
  // has cached.
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(syscall(SYS_gettid)));
  uint32_t other = 0;
  // The join comes before the reads of other, so the write in the thread is complete and there is
  // no data race.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, GetCurrentThreadId());
  EXPECT_NE(other, 0u);
}

TEST(ThreadNames, AnUnnamedThreadHasAnEmptyName) {
  // A new Linux thread inherits its creator's kernel name, so an empty result shows that the name
  // is not simply read back from the kernel.
  std::thread([] { EXPECT_EQ(GetName(), u""); }).join();
}

TEST(ThreadNames, TheNameIsKeptWholeAndTheKernelGetsItsStart) {
  std::thread([] {
    ASSERT_EQ(SetName(u"main"), STATUS_SUCCESS);
    EXPECT_EQ(GetName(), u"main");
    EXPECT_EQ(KernelName(), "main");
    // 14 ASCII characters and then a two-byte character: the kernel's 15 bytes end before it.
    std::u16string long_name = u"abcdefghijklmn\u00e9xyz";
    ASSERT_EQ(SetName(long_name), STATUS_SUCCESS);
    EXPECT_EQ(GetName(), long_name);
    EXPECT_EQ(KernelName(), "abcdefghijklmn");
    // 13 ASCII characters and the two-byte character make exactly 15 bytes, so here the last
    // character still fits whole.
    ASSERT_EQ(SetName(u"abcdefghijklm\u00e9xyz"), STATUS_SUCCESS);
    EXPECT_EQ(KernelName(), "abcdefghijklm\xc3\xa9");
    ASSERT_EQ(SetName(u""), STATUS_SUCCESS);
    EXPECT_EQ(GetName(), u"");
  }).join();
}

TEST(ThreadNames, NamesBelongToTheirThread) {
  std::thread([] {
    ASSERT_EQ(SetName(u"outer"), STATUS_SUCCESS);
    // The inner thread starts while the outer one already has a name, and is joined before the
    // outer name is read again, so a name shared between threads would show in either check.
    std::thread([] {
      EXPECT_EQ(GetName(), u"");
      ASSERT_EQ(SetName(u"inner"), STATUS_SUCCESS);
    }).join();
    EXPECT_EQ(GetName(), u"outer");
  }).join();
}

TEST(ThreadNames, TheLongestNameIsKept) {
  std::thread([] {
    // 65534 is the largest even value of a 16-bit byte length, which makes 32767 characters.
    std::u16string longest(65534 / 2, u'x');
    ASSERT_EQ(SetName(longest), STATUS_SUCCESS);
    EXPECT_EQ(GetName(), longest);
  }).join();
}

TEST(ThreadNames, AShortBufferAsksForTheLength) {
  std::thread([] {
    ASSERT_EQ(SetName(u"worker"), STATUS_SUCCESS);
    // With 8-byte pointers the header takes 16 bytes, so it fits in 20, but the 12 bytes of
    // u"worker" do not. The call has to ask for 28.
    unsigned char buffer[20];
    uint32_t needed = 0;
    EXPECT_EQ(NtQueryInformationThread(GetCurrentThread(), ThreadNameInformation, buffer,
                                       sizeof buffer, &needed),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, sizeof(THREAD_NAME_INFORMATION) + 12);
  }).join();
}

TEST(ThreadNames, Refusals) {
  std::thread([] {
    // The name is set first and read again after all the refused calls, to show that none of them
    // changed it.
    ASSERT_EQ(SetName(u"kept"), STATUS_SUCCESS);
    char16_t text[] = u"abc";
    struct Case {
      const char* what;
      uint16_t length, maximum;
      char16_t* buffer;
      NTSTATUS status;
    } cases[] = {
        {"odd length", 3, 4, text, STATUS_INVALID_PARAMETER},
        {"length above the maximum", 4, 2, text, STATUS_INVALID_PARAMETER},
        {"no characters", 4, 4, nullptr, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
      THREAD_NAME_INFORMATION info = {{c.length, c.maximum, c.buffer}};
      EXPECT_EQ(
          NtSetInformationThread(GetCurrentThread(), ThreadNameInformation, &info, sizeof info),
          c.status)
          << c.what;
    }
    // This description is valid, so in the calls below the size, the class, the handle or the
    // armed fault is the sole reason to refuse.
    THREAD_NAME_INFORMATION info = {{2, 2, text}};
    EXPECT_EQ(NtSetInformationThread(GetCurrentThread(), ThreadNameInformation, &info, 8),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(NtSetInformationThread(GetCurrentThread(), 37, &info, sizeof info),
              STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(
        NtSetInformationThread(GetCurrentProcess(), ThreadNameInformation, &info, sizeof info),
        STATUS_INVALID_HANDLE);
    fault::Arm(fault::Service::SetInformationThread, 1, static_cast<uint32_t>(STATUS_NO_MEMORY));
    EXPECT_EQ(NtSetInformationThread(GetCurrentThread(), ThreadNameInformation, &info, sizeof info),
              STATUS_NO_MEMORY);
    EXPECT_EQ(GetName(), u"kept");
    // Clears the armed fault so that it cannot reach a later test in the same process.
    fault::DisarmAll();
  }).join();
}

TEST(SystemTime, CountsHundredNanosecondsSince1601) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  uint64_t value = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  // One second is 10,000,000 units of 100 ns. The epoch difference is taken off first, which
  // leaves POSIX time.
  int64_t seconds = static_cast<int64_t>((value - kFileTimeOfPosixEpoch) / 10000000);
  EXPECT_LE(std::llabs(seconds - static_cast<int64_t>(time(nullptr))), 2);
}

TEST(AddressWaits, AValueThatDiffersReturnsAtOnce) {
  uint32_t word = 5;
  uint32_t compare = 6;
  // With INFINITE, a wrong comparison would show as a hang and not as a failed check.
  EXPECT_NE(WaitOnAddress(&word, &compare, sizeof word, INFINITE), 0);
}

TEST(AddressWaits, TimeOutAndRefusals) {
  alignas(8) uint64_t value = 7;
  uint64_t compare = 7;
  // Cleared so that the timeout code read below must come from the wait.
  SetLastError(0);
  EXPECT_EQ(WaitOnAddress(&value, &compare, 8, 20), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(WaitOnAddress(&value, &compare, 3, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // value is aligned to 8, so the address 2 bytes in is never a multiple of 4.
  EXPECT_EQ(WaitOnAddress(reinterpret_cast<char*>(&value) + 2, &compare, 4, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A waiter on each size is woken by a store and a wake; the 8-byte case changes only the high
// half, which the kernel cannot see in the low word it sleeps on.
TEST(AddressWaits, AStoreAndAWakeEndTheWait) {
  struct alignas(8) Words {
    uint8_t bytes[8];
  };
  for (size_t size : {size_t{1}, size_t{2}, size_t{4}, size_t{8}}) {
    Words words = {};
    uint64_t zero = 0;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      // The loop tests the last byte of the operand again after each return, so a wake without a
      // change does no harm. If the store comes before the wait, WaitOnAddress sees a value that
      // differs from zero and does not sleep.
      while (__atomic_load_n(&words.bytes[size - 1], __ATOMIC_ACQUIRE) == 0) {
        WaitOnAddress(words.bytes, &zero, size, INFINITE);
      }
      done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The store must come before the wake: in the other order the waiter could wake, find the old
    // value and sleep again with nobody left to wake it.
    __atomic_store_n(&words.bytes[size - 1], uint8_t{1}, __ATOMIC_RELEASE);
    WakeByAddressSingle(words.bytes);
    waiter.join();
    EXPECT_TRUE(done.load()) << size;
  }
}

TEST(PlatformThreads, ThreadIdsAreStableNonZeroAndDistinct) {
  uint32_t mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  // Sized before the threads start, so each one writes to its own element and the references stay
  // valid.
  std::vector<uint32_t> ids(8);
  std::vector<std::thread> threads;
  for (auto& id : ids) threads.emplace_back([&id] { id = GetCurrentThreadId(); });
  for (auto& t : threads) t.join();
  std::set<uint32_t> distinct(ids.begin(), ids.end());
  distinct.insert(mine);
  // The set drops duplicates: 8 threads and this one give 9 only if all ids differ.
  EXPECT_EQ(distinct.size(), 9u);
  EXPECT_EQ(distinct.count(0), 0u);
}

TEST(PlatformThreadsDeathTest, AForkedChildHasItsOwnId) {
  GTEST_FLAG_SET(death_test_style, "fast");  // a plain fork, so the child inherits the cache
  uint32_t parent = GetCurrentThreadId();
  EXPECT_EXIT(
      {
        const bool own = GetCurrentThreadId() != parent && GetCurrentThreadId() != 0;
        if (!own) std::fprintf(stderr, "the child reports the parent's thread id\n");
        std::_Exit(own ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A relative delay lasts at least its interval; a value of 0 or more returns at once; a null
// interval or an alertable wait is refused.
TEST(Delay, ARelativeDelayLastsAtLeastItsInterval) {
  // A negative value is relative and counts 100 ns units: 20000 of them are 2 ms.
  const int64_t two_ms = -20000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NtDelayExecution(0, &two_ms), STATUS_SUCCESS);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
  const int64_t zero = 0;
  EXPECT_EQ(NtDelayExecution(0, &zero), STATUS_SUCCESS);
  EXPECT_EQ(NtDelayExecution(0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(NtDelayExecution(1, &two_ms), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace platform
