// The environment in UTF-16: the block taken from the process environment at start and apart
// from the C library's copy after it, sizes and reads, removal, the refused names and values,
// case, and values whose bytes are not UTF-8.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/posix/environment_testing.h"

namespace platform {
namespace {

// Reads a variable that must exist, in two calls. The sizing call counts the terminator and the
// reading call does not, hence needed - 1. The '#' filler makes sure the final zero was written by
// the call.
std::u16string Read(const char16_t* name) {
  uint32_t needed = GetEnvironmentVariableW(name, nullptr, 0);
  EXPECT_NE(needed, 0u);
  std::u16string value(needed, u'#');
  uint32_t length = GetEnvironmentVariableW(name, value.data(), needed);
  EXPECT_EQ(length, needed - 1);
  EXPECT_EQ(value[length], u'\0');
  value.resize(length);
  return value;
}

TEST(Environment, SetReadAndRemove) {
  // Seven UTF-16 units, since the emoji is a surrogate pair, but ten bytes in UTF-8. A size
  // counted in bytes would fail in Read.
  ASSERT_NE(SetEnvironmentVariableW(u"RY_ENV_TEST", u"caf\u00e9 \U0001F600"), 0);
  EXPECT_EQ(Read(u"RY_ENV_TEST"), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(getenv("RY_ENV_TEST"), nullptr);  // the C library's copy is not written
  ASSERT_NE(SetEnvironmentVariableW(u"RY_ENV_TEST", nullptr), 0);
  // Cleared first, so that the error checked below can come only from the read.
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_TEST", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_NE(SetEnvironmentVariableW(u"RY_ENV_TEST", nullptr), 0);  // removing twice is fine
}

TEST(Environment, ABufferTooSmallGetsNothingAndTheSizeNeeded) {
  ASSERT_NE(SetEnvironmentVariableW(u"RY_ENV_SIZE", u"abcd"), 0);
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  // Four characters and a terminator need 5. A result above the size passed in means too small;
  // the exact fit below returns 4, without the terminator.
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_SIZE", buffer, 4), 5u);
  EXPECT_EQ(buffer[0], u'x');
  char16_t exact[5];
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_SIZE", exact, 5), 4u);
  EXPECT_EQ(std::u16string(exact), u"abcd");
  // The block is shared by the whole process, so each test removes what it set.
  SetEnvironmentVariableW(u"RY_ENV_SIZE", nullptr);
}

TEST(Environment, AnEmptyValueNeedsOneCharacterAndReadsAsZeroWithoutAnError) {
  ASSERT_NE(SetEnvironmentVariableW(u"RY_ENV_EMPTY", u""), 0);
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_EMPTY", nullptr, 0), 1u);
  char16_t buffer[1] = {u'x'};
  // A return of 0 also means failure. The last error tells an empty value from a missing variable,
  // so it has to stay clear here.
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_EMPTY", buffer, 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(buffer[0], u'\0');
  SetEnvironmentVariableW(u"RY_ENV_EMPTY", nullptr);
}

// Unlike Windows, where names are compared without regard to case.
TEST(Environment, NamesAreCaseSensitive) {
  ASSERT_NE(SetEnvironmentVariableW(u"RY_ENV_Case", u"mixed"), 0);
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_CASE", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  SetEnvironmentVariableW(u"RY_ENV_Case", nullptr);
}

TEST(Environment, RefusedNamesAndValues) {
  struct Case {
    const char* what;
    const char16_t* name;
    const char16_t* value;
    uint32_t error;
  } cases[] = {
      {"null name", nullptr, u"v", ERROR_INVALID_PARAMETER},
      {"empty name", u"", u"v", ERROR_INVALID_PARAMETER},
      {"name with '='", u"RY=X", u"v", ERROR_INVALID_PARAMETER},
      {"name starting with '='", u"=RY", u"v", ERROR_INVALID_PARAMETER},
      {"unpaired surrogate in the name", u"RY\xD800", u"v", ERROR_NO_UNICODE_TRANSLATION},
      {"unpaired surrogate in the value", u"RY_ENV_BAD", u"a\xDC00", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(SetEnvironmentVariableW(c.name, c.value), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The cast gives the list a single element type; a bare nullptr beside the literals would not
  // compile. Reads refuse the same kinds of name as writes.
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", u"RY=X"}) {
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(name, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SetLastError(0);
  // The name was valid and only its value was refused, so this shows that the failed call stored
  // nothing, not even the "a" before the surrogate.
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_BAD", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Environment, TheLongestValueIsKeptWhole) {
  // The limit does not count the terminator: Read needs a buffer of kMaxEnvironmentValue + 1 for
  // this value.
  std::u16string longest(kMaxEnvironmentValue, u'v');
  ASSERT_NE(SetEnvironmentVariableW(u"RY_ENV_LONG", longest.c_str()), 0);
  EXPECT_EQ(Read(u"RY_ENV_LONG"), longest);
  // One character over is refused outright, neither cut to fit nor allowed to replace the stored
  // value.
  std::u16string longer(kMaxEnvironmentValue + 1, u'v');
  SetLastError(0);
  EXPECT_EQ(SetEnvironmentVariableW(u"RY_ENV_LONG", longer.c_str()), 0);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(Read(u"RY_ENV_LONG"), longest);  // unchanged
  SetEnvironmentVariableW(u"RY_ENV_LONG", nullptr);
}

TEST(Environment, TheBlockIsTheProcessEnvironmentAsItWasAtStart) {
  const char* path = getenv("PATH");
  ASSERT_NE(path, nullptr) << "the tests run with a PATH";
  // Widens byte by byte, which equals a UTF-8 conversion only while the bytes are ASCII.
  std::u16string expected(path, path + std::strlen(path));  // ASCII, as a search path is
  EXPECT_EQ(Read(u"PATH"), expected);
  // A change of the C library's copy after the start is not the block's.
  ASSERT_EQ(setenv("RY_ENV_LATE", "late", 1), 0);
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_LATE", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  // Left in place, it would enter the block at the next retake.
  unsetenv("RY_ENV_LATE");
}

TEST(Environment, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // 0xFF cannot start a sequence and gives one U+FFFD. E2 82 is the start of a three-byte
  // character cut short, and gives one for both bytes. The literal is split because "\xffb" would
  // be read as a single hex escape.
  setenv("RY_ENV_RAW",
         "a\xff"
         "b\xe2\x82",
         1);
  // The block still holds the environment from the start; only a retake brings in the raw bytes.
  posix::RetakeEnvironmentForTesting();
  EXPECT_EQ(Read(u"RY_ENV_RAW"), u"a\uFFFDb\uFFFD");
  unsetenv("RY_ENV_RAW");
  // Must follow unsetenv, or the variable would be taken into the block again.
  posix::RetakeEnvironmentForTesting();
}

TEST(Environment, InjectedFailures) {
  // The 1 makes the very next call fail. PATH exists, so the error can only be the injected one.
  fault::Arm(fault::Service::GetEnvironmentVariable, 1, ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(u"PATH", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  fault::Arm(fault::Service::SetEnvironmentVariable, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetEnvironmentVariableW(u"RY_ENV_FAULT", u"x"), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  // The fault armed for reads was spent on PATH, so this is a real lookup: the failed set left no
  // variable behind.
  EXPECT_EQ(GetEnvironmentVariableW(u"RY_ENV_FAULT", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  fault::DisarmAll();
}

}  // namespace
}  // namespace platform
