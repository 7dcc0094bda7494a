// Environment variables for plugins: undefined, empty, deleted and long values, the ignored
// length field, refused names, a value that grows while it is read, and failures with and
// without an error.

#include "os/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
