// Environment variables for plugins: undefined, empty, deleted and long values, the ignored
// length field, refused names, a value that grows while it is read, failures with and without an
// error, and writes from many threads while the C library's getenv runs on another.

#include "os/environment.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/posix/environment_testing.h"
#include "runtime/objects.h"
#include "runtime/tag_stats.h"
#include "tests/host/host_test_support.h"
#include "tests/runtime/runtime_bootstrap.h"

namespace ry {
namespace {

using test::Message;
using trace::Component;

constexpr AllocTag kTag = MakeAllocTag("TEnv");

// A span over text, which must outlive it (a literal, or a string the caller keeps).
StringSpan Span(const char16_t* text) {
  return {std::char_traits<char16_t>::length(text) * 2, text};
}
StringSpan Span(const std::u16string& text) {
  return {text.size() * 2, text.c_str()};
}
StringSpan Span(std::u16string&&) = delete;

std::u16string Text(const StringObject* s) {
  return std::u16string(static_cast<const char16_t*>(s->text.chars), s->text.length / 2);
}

Message StatusMessage(uint16_t number, Status status) {
  return {Component::Process, number, {test::U64Bytes(static_cast<uint64_t>(status))}};
}

class EnvironmentVariables : public testing::Test {
 protected:
  void SetUp() override {
    test::BootstrapRuntime();
    RegisterTraceProvider();
    capture_.emplace(kHostControlGuid, 5, 1);
  }
  void TearDown() override {
    platform::posix::SetEnvironmentReadHookForTesting(nullptr, nullptr);
    platform::fault::DisarmAll();
    platform::SetEnvironmentVariableW(u"RY_HOST_ENV", nullptr);
    capture_.reset();
    UnregisterTraceProvider();
  }
  std::vector<Message> Messages() const { return test::Reduce(capture_->Messages()); }

  // Reads name; on success returns the value and releases the object.
  Status Read(const std::u16string& name, std::u16string* value = nullptr) {
    StringSpan span = Span(name);
    StringObject* out = reinterpret_cast<StringObject*>(uintptr_t{8});
    Status status = ReadEnvironmentVariable(nullptr, &span, &out, kTag);
    if (IsFailure(status)) {
      EXPECT_EQ(out, nullptr);
    } else if (out != nullptr) {
      if (value != nullptr) *value = Text(out);
      ReleaseObject(out);
    }
    return status;
  }

  std::optional<platform::TraceCapture> capture_;
};

TEST_F(EnvironmentVariables, AnUndefinedVariableIsNotFound) {
  EXPECT_EQ(Read(u"RY_HOST_ENV"), StatusVariableNotFound);
  EXPECT_EQ(Messages(), (std::vector<Message>{StatusMessage(18, StatusVariableNotFound)}));
}

TEST_F(EnvironmentVariables, WrittenReadAndDeleted) {
  StringSpan name = Span(u"RY_HOST_ENV");
  std::u16string text = u"value \u00e9";
  StringSpan value = Span(text);
  ASSERT_EQ(WriteEnvironmentVariable(&name, &value), StatusSuccess);
  std::u16string read;
  EXPECT_EQ(Read(u"RY_HOST_ENV", &read), StatusSuccess);
  EXPECT_EQ(read, text);
  EXPECT_EQ(DeleteEnvironmentVariable(&name), StatusSuccess);
  EXPECT_EQ(Read(u"RY_HOST_ENV"), StatusVariableNotFound);
  EXPECT_EQ(DeleteEnvironmentVariable(&name), StatusSuccess);  // not defined: still success
}

TEST_F(EnvironmentVariables, AnEmptyValueGivesAnEmptyObject) {
  StringSpan name = Span(u"RY_HOST_ENV");
  StringSpan empty = {0, u""};
  ASSERT_EQ(WriteEnvironmentVariable(&name, &empty), StatusSuccess);
  StringObject* out = nullptr;
  ASSERT_EQ(ReadEnvironmentVariable(nullptr, &name, &out, kTag), StatusSuccess);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->text.length, 0u);
  ReleaseObject(out);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(EnvironmentVariables, TheLongestValueIsReturnedWhole) {
  StringSpan name = Span(u"RY_HOST_ENV");
  std::u16string longest(platform::kMaxEnvironmentValue, u'x');
  StringSpan value = Span(longest);
  ASSERT_EQ(WriteEnvironmentVariable(&name, &value), StatusSuccess);
  std::u16string read;
  EXPECT_EQ(Read(u"RY_HOST_ENV", &read), StatusSuccess);
  EXPECT_EQ(read, longest);
}

TEST_F(EnvironmentVariables, TheLengthFieldIsIgnored) {
  StringSpan name = {4, u"RY_HOST_ENV"};  // covers "RY" only
  StringSpan value = {2, u"whole"};
  ASSERT_EQ(WriteEnvironmentVariable(&name, &value), StatusSuccess);
  std::u16string read;
  EXPECT_EQ(Read(u"RY_HOST_ENV", &read), StatusSuccess);
  EXPECT_EQ(read, u"whole");
  EXPECT_EQ(DeleteEnvironmentVariable(&name), StatusSuccess);
  EXPECT_EQ(Read(u"RY_HOST_ENV"), StatusVariableNotFound);
}

TEST_F(EnvironmentVariables, EmptyNamesAndNamesWithEqualsAreRefused) {
  const Status invalid = StatusFromWin32Error(platform::ERROR_INVALID_PARAMETER);
  StringSpan value = Span(u"v");
  for (const char16_t* text : {u"", u"RY=ENV", u"=RY"}) {
    std::u16string name_text = text;
    StringSpan name = Span(name_text);
    EXPECT_EQ(WriteEnvironmentVariable(&name, &value), invalid);
    EXPECT_EQ(DeleteEnvironmentVariable(&name), invalid);
    EXPECT_EQ(Read(name_text), invalid);
  }
}

TEST_F(EnvironmentVariables, AFailedChangeWithoutAnErrorIsUnexpected) {
  StringSpan name = Span(u"RY_HOST_ENV");
  StringSpan value = Span(u"v");
  platform::fault::Arm(platform::fault::Service::SetEnvironmentVariable, 1, 0, true);
  EXPECT_EQ(WriteEnvironmentVariable(&name, &value), StatusUnexpectedResult);
  EXPECT_EQ(DeleteEnvironmentVariable(&name), StatusUnexpectedResult);
  platform::fault::Arm(platform::fault::Service::SetEnvironmentVariable, 1,
                       platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(WriteEnvironmentVariable(&name, &value),
            StatusFromWin32Error(platform::ERROR_ACCESS_DENIED));
}

TEST_F(EnvironmentVariables, AFailedReadIsTracedWithItsError) {
  platform::SetEnvironmentVariableW(u"RY_HOST_ENV", u"v");
  const Status denied = StatusFromWin32Error(platform::ERROR_ACCESS_DENIED);
  const Message error = {Component::Process, 17, {test::U32Bytes(platform::ERROR_ACCESS_DENIED)}};
  struct Case {
    uint32_t failing_call;
    uint16_t number;
  } cases[] = {{1, 18}, {2, 20}};  // the size query, the read into the buffer
  for (const Case& c : cases) {
    capture_->Clear();
    platform::fault::Arm(platform::fault::Service::GetEnvironmentVariable, c.failing_call,
                         platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(u"RY_HOST_ENV"), denied);
    EXPECT_EQ(Messages(), (std::vector<Message>{error, StatusMessage(c.number, denied)}));
  }
}

TEST_F(EnvironmentVariables, NoBufferIsOutOfMemory) {
  platform::SetEnvironmentVariableW(u"RY_HOST_ENV", u"v");
  platform::fault::Arm(platform::fault::Service::HeapAlloc, 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Read(u"RY_HOST_ENV"), StatusOutOfMemory);
}

// What a plugin writes through the table is the host's: its reads see it, the C library's
// getenv (which rycon, the trace client, OpenSSL and any plugin call) does not.
TEST_F(EnvironmentVariables, WritesAreSeenByTheHostsReadsAndNotByGetenv) {
  StringSpan name = Span(u"RY_HOST_ENV");
  StringSpan value = Span(u"the host's");
  ASSERT_EQ(WriteEnvironmentVariable(&name, &value), StatusSuccess);
  std::u16string read;
  EXPECT_EQ(Read(u"RY_HOST_ENV", &read), StatusSuccess);
  EXPECT_EQ(read, u"the host's");
  EXPECT_EQ(std::getenv("RY_HOST_ENV"), nullptr);
  // The process's variables stay readable through getenv, whatever the host does to its own.
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  const std::string path_before = path;
  StringSpan path_name = Span(u"PATH");
  ASSERT_EQ(DeleteEnvironmentVariable(&path_name), StatusSuccess);
  EXPECT_EQ(Read(u"PATH"), StatusVariableNotFound);
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(std::getenv("PATH"), path_before);
  std::u16string restored(path_before.begin(), path_before.end());
  StringSpan restored_value = Span(restored);
  ASSERT_EQ(WriteEnvironmentVariable(&path_name, &restored_value), StatusSuccess);
}

#if !defined(_WIN32)
// Four threads write and delete variables through the host, as plugins may, while another calls
// the C library's getenv in a loop. In a child process, so that a crash fails this test only
// (fork: POSIX only; on Windows the C library's environment is apart from the system's anyway).
TEST(EnvironmentWriters, ManyWritersBesideGetenvDoNotCrashIt) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 20000;
    constexpr int kNames = 48;
    std::atomic<bool> writing{true};
    std::thread reader([&writing] {
      uint64_t found = 0;
      while (writing.load(std::memory_order_relaxed)) {
        found += std::getenv("PATH") != nullptr;
        found += std::getenv("RY_NOT_DEFINED_ANYWHERE") != nullptr;
      }
      if (found == 0) _exit(3);  // PATH is defined all along
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([w] {
        for (int i = 0; i < kRounds; ++i) {
          std::u16string text = u"RY_RACE_" + std::u16string(1, static_cast<char16_t>(u'A' + w)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i % kNames));
          StringSpan name = Span(text);
          std::u16string grown(static_cast<size_t>(i % 200), u'v');
          StringSpan value = Span(grown);
          if (i % 3 == 2) {
            if (DeleteEnvironmentVariable(&name) != StatusSuccess) _exit(4);
          } else if (WriteEnvironmentVariable(&name, &value) != StatusSuccess) {
            _exit(5);
          }
        }
      });
    }
    for (std::thread& t : writers) t.join();
    writing.store(false, std::memory_order_relaxed);
    reader.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
#endif

// Grows the variable before each read: after the size query (the first call), or always.
struct Grower {
  int calls = 0;
  int grow_from_call;
  std::u16string value = u"v";
};

void Grow(void* context) {
  auto* grower = static_cast<Grower*>(context);
  if (++grower->calls < grower->grow_from_call) return;
  grower->value += u"longer";
  platform::SetEnvironmentVariableW(u"RY_HOST_ENV", grower->value.c_str());
}

TEST_F(EnvironmentVariables, AValueThatGrewIsReadAgainWithItsNewSize) {
  platform::SetEnvironmentVariableW(u"RY_HOST_ENV", u"v");
  Grower grower;
  grower.grow_from_call = 2;  // between the size query and the read, once
  grower.calls = 0;
  platform::posix::SetEnvironmentReadHookForTesting(
      [](void* context) {
        auto* g = static_cast<Grower*>(context);
        if (++g->calls != g->grow_from_call) return;
        g->value = u"grown well beyond the first size";
        platform::SetEnvironmentVariableW(u"RY_HOST_ENV", g->value.c_str());
      },
      &grower);
  std::u16string read;
  EXPECT_EQ(Read(u"RY_HOST_ENV", &read), StatusSuccess);
  EXPECT_EQ(read, u"grown well beyond the first size");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(EnvironmentVariables, AValueThatKeepsGrowingIsUnexpected) {
  platform::SetEnvironmentVariableW(u"RY_HOST_ENV", u"v");
  Grower grower;
  grower.grow_from_call = 1;
  platform::posix::SetEnvironmentReadHookForTesting(Grow, &grower);
  EXPECT_EQ(Read(u"RY_HOST_ENV"), StatusUnexpectedResult);
  EXPECT_EQ(Messages(), (std::vector<Message>{StatusMessage(20, StatusUnexpectedResult)}));
  EXPECT_EQ(grower.calls, 1 + kEnvironmentReadAttempts);
}

}  // namespace
}  // namespace ry
