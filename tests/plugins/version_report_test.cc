/*
 * Runs GetFileVersionString and FormatBoundedUtf16 against known inputs and checks the status, the
 * text and the trace messages each run leaves. Read wraps the version call and checks its output
 * contract: null on failure, a zero-terminated UTF-8 string object on success, which it copies and
 * releases. The table tests share one order: load the fixture module, clear the captured messages,
 * arm a fault if the case has one, read, then compare. Loading comes first so that neither the
 * messages nor the fault count include the loader's work.
 */
#include "plugins/version_report.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/modules.h"
#include "runtime/objects.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/strings/strings_test_support.h"
#include "tests/strings/trace_messages.h"

namespace ry {
namespace {

using platform::fault::Service;
using test::BareMessageOf;
using test::Message;
using test::StatusMessageOf;
using trace::Component;

// The low 16 bits hold the error number: 0x138F is 5007, the exit code that
// ModuleWithoutAResourceFailsWithoutTryingTheFallback expects for this status.
constexpr Status kNoResource = static_cast<Status>(0x830008000000138Full);
constexpr Status kNoRoot = static_cast<Status>(0x8300080000000714ull);
constexpr Status kBadFixedInfo = static_cast<Status>(0x8300080000000715ull);
constexpr Status kNoTranslation = static_cast<Status>(0x8300080000000459ull);

// The fixture modules are loaded through the platform's loader without a signature check: the
// handle is what the host's own loader hands out. Each is loaded once per process and kept, as
// the host keeps its modules.
platform::HMODULE Fixture(const std::string& name) {
  // A failed load is reported but not stored, so the next call for the same name tries again.
  static std::map<std::string, platform::HMODULE> loaded;
  auto found = loaded.find(name);
  if (found != loaded.end()) return found->second;
  const std::string path = std::string(RY_VERSION_FIXTURE_DIR) + "/" + name + ".dll";
  // Widens byte by byte, one UTF-16 unit for each byte, which gives the right path only while the
  // directory and name are ASCII.
  const std::u16string wide(path.begin(), path.end());
  platform::HMODULE module = platform::LoadLibraryExW(wide.c_str(), nullptr, 0);
  EXPECT_NE(module, nullptr) << path << ": error " << platform::GetLastError();
  if (module != nullptr) loaded[name] = module;
  return module;
}

class VersionReportTest : public test::StringsTest {
 protected:
  // The version text of module, and the version component's messages on the way.
  struct Report {
    Status status;
    std::string text;
  };
  // A null module means the host's executable, so a fixture that failed to load would show that
  // binary's version here instead of its own.
  Report Read(platform::HMODULE module) {
    // Starts as a non-null marker, so the null check on failure proves that the call itself
    // cleared the output.
    StringObject* out = reinterpret_cast<StringObject*>(1);
    Report r{GetFileVersionString(module, &out), {}};
    if (IsFailure(r.status)) {
      EXPECT_EQ(out, nullptr);
      return r;
    }
    EXPECT_NE(out, nullptr);
    // The expectation above does not stop the test, so this return keeps the checks below from
    // dereferencing null; the report then has its status and an empty text.
    if (out == nullptr) return r;
    EXPECT_EQ(GetObjectType(out), g_string_utf8_type);
    // The character just past length must be 0, so callers may pass the text on as a C string.
    EXPECT_EQ(static_cast<const char*>(out->text.chars)[out->text.length], 0);
    r.text = test::Bytes(out);
    // Comes after the bytes are copied into r.text, because the object's characters must not be
    // read once it is released.
    EXPECT_EQ(ReleaseObject(out), 0);
    return r;
  }
  std::vector<Message> VersionMessages() const { return Messages({Component::Version}); }
};

// With no module the host's executable is read: this binary is stamped as ryhost is, with one
// translation {0409, 1200} whose "FileVersion" text is the project's version.
TEST_F(VersionReportTest, ReadsTheExecutablesOwnVersion) {
  const AllocTag tag = kVersionTag;
  const uint32_t before = test::TagSnapshot(tag).allocations;
  const Report r = Read(nullptr);
  EXPECT_EQ(r.status, StatusSuccess);
  EXPECT_EQ(r.text, RY_FILE_VERSION);
  // The whole read costs one allocation under the version tag, and a stray temporary under that
  // tag would raise the difference above 1.
  EXPECT_EQ(test::TagSnapshot(tag).allocations - before, 1u);
  EXPECT_EQ(Messages(), std::vector<Message>{});
}

TEST_F(VersionReportTest, ReportsTheTextOfTheFirstUsableTranslationOrTheFixedVersion) {
  struct Case {
    const char* module;
    std::string text;
    std::vector<Message> messages;
  };
  // The table also pins when the search goes on. A text that cannot be converted is traced and the
  // next translation is tried ("after"), while an empty text ends in the fixed version. A missing
  // translation list is traced, but a missing string table is not. For the last case, halves of
  // 0xFFFF0000 and 0x12345678 give 65535.0 and 4660.22136, since 0x1234 is 4660 and 0x5678 is
  // 22136.
  const Case cases[] = {
      {"utf16_table", "7.0 (utf-16)", {}},
      {"utf8_table", "2.0 \xC3\xBC utf-8", {}},
      // Only Unicode code pages count: the fixed version, not the 1252 text.
      {"cp1252_only", "1.2.3.4", {}},
      {"empty_file_version", "1.2.3.4", {}},
      {"ordered", "second \xC3\xA9", {}},
      {"empty_then_text", "1.2.3.4", {}},
      {"lone_surrogate",
       "after",
       {StatusMessageOf<trace::VersionUtf16TextNotConverted>(kNoTranslation)}},
      {"no_var_file_info", "1.2.3.4", {BareMessageOf<trace::VersionTranslationQueryFailed>()}},
      // Each 32-bit half gives two numbers, high 16 bits first.
      {"no_string_file_info", "65535.0.4660.22136", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    platform::HMODULE module = Fixture(c.module);
    ClearMessages();
    const Report r = Read(module);
    // Success is expected in every case, including those that trace a message: a problem in the
    // translations leads to the fixed version and does not fail the call.
    EXPECT_EQ(r.status, StatusSuccess);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(VersionMessages(), c.messages);
  }
}

TEST_F(VersionReportTest, ModuleWithoutAResourceFailsWithoutTryingTheFallback) {
  platform::HMODULE module = Fixture("none");
  ClearMessages();
  EXPECT_EQ(Read(module).status, kNoResource);
  EXPECT_EQ(ExitCodeOfStatus(kNoResource), 5007u);
  // These two messages and no fallback message are what show that the fallback was not tried.
  EXPECT_EQ(VersionMessages(),
            (std::vector<Message>{BareMessageOf<trace::VersionFindResourceFailed>(),
                                  BareMessageOf<trace::VersionNoResource>()}));
}

// Damaged trees fail every query: no translation list, no root value; a well-formed tree with a
// short or unsigned fixed record fails its check. Each a clean failure with out null.
TEST_F(VersionReportTest, CraftedResourcesFailCleanly) {
  struct Case {
    const char* module;
    Status status;
    std::vector<Message> messages;
  };
  // The sequence when the tree cannot be read: the translation query fails, the fallback then
  // fails on the root value, and the last message carries the status that the caller gets.
  const std::vector<Message> unreadable = {BareMessageOf<trace::VersionTranslationQueryFailed>(),
                                           BareMessageOf<trace::VersionFallbackRootQueryFailed>(),
                                           StatusMessageOf<trace::VersionFallbackFailed>(kNoRoot)};
  // Here the root value is found, so the fallback gets one step further and its check of the fixed
  // record refuses it.
  const std::vector<Message> unusable = {
      BareMessageOf<trace::VersionTranslationQueryFailed>(),
      BareMessageOf<trace::VersionFallbackBadFixedInfo>(),
      StatusMessageOf<trace::VersionFallbackFailed>(kBadFixedInfo)};
  const Case cases[] = {
      {"crafted_root_beyond_blob", kNoRoot, unreadable},
      {"crafted_fixed_info_beyond_root", kNoRoot, unreadable},
      {"crafted_translation_beyond_blob", kNoRoot, unreadable},
      {"crafted_text_beyond_node", kNoRoot, unreadable},
      {"crafted_child_beyond_parent", kNoRoot, unreadable},
      {"crafted_short_fixed_info", kBadFixedInfo, unusable},
      {"crafted_unsigned_fixed_info", kBadFixedInfo, unusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    platform::HMODULE module = Fixture(c.module);
    ClearMessages();
    // Taken after the fixture is loaded and compared after the read, so a string left behind on a
    // failure path shows as a difference.
    const auto live = test::LiveStrings();
    EXPECT_EQ(Read(module).status, c.status);
    EXPECT_EQ(test::LiveStrings(), live);
    EXPECT_EQ(VersionMessages(), c.messages);
  }
}

TEST_F(VersionReportTest, NullOutputIsRefused) {
  EXPECT_EQ(GetFileVersionString(nullptr, nullptr), StatusInvalidArgument);
  // A single message shows that the null output is refused before any resource is looked up.
  EXPECT_EQ(VersionMessages(), std::vector<Message>{BareMessageOf<trace::VersionNullOutput>()});
}

// Failures of the platform's resource calls and of the host's own allocations, driven by fault
// injection, each traced where it happens and passed up.
TEST_F(VersionReportTest, FailuresOnTheWayAreTracedAndPassedUp) {
  struct Case {
    const char* what;
    const char* module;
    Service service;
    // Counts calls of the service from the moment of arming, so the number selects a step. With
    // utf16_table, VerQueryValue call 1 asks for the translation list and call 2 for the table
    // text. With cp1252_only no table text is asked for, so call 2 is already the fallback's root
    // query.
    uint32_t nth;
    Status status;
    std::string text;               // on success
    std::vector<Message> messages;  // version, string and encoding components
  };
  // The same error is injected in every case, yet failed resource calls give kNoResource or
  // kNoRoot: those statuses do not come from the platform's last error.
  const uint32_t kErr = platform::ERROR_NOT_ENOUGH_MEMORY;
  const Case cases[] = {
      {"resource not found",
       "utf16_table",
       Service::FindResource,
       1,
       kNoResource,
       "",
       {BareMessageOf<trace::VersionFindResourceFailed>(),
        BareMessageOf<trace::VersionNoResource>()}},
      {"resource not loaded",
       "utf16_table",
       Service::LoadResource,
       1,
       kNoResource,
       "",
       {BareMessageOf<trace::VersionLoadResourceFailed>(),
        BareMessageOf<trace::VersionNoResource>()}},
      {"resource not locked",
       "utf16_table",
       Service::LockResource,
       1,
       kNoResource,
       "",
       {BareMessageOf<trace::VersionLockResourceFailed>(),
        BareMessageOf<trace::VersionNoResource>()}},
      {"resource gone for the fallback",
       "cp1252_only",
       Service::FindResource,
       2,
       kNoResource,
       "",
       {BareMessageOf<trace::VersionFindResourceFailed>(),
        BareMessageOf<trace::VersionFallbackNoResource>(),
        StatusMessageOf<trace::VersionFallbackFailed>(kNoResource)}},
      {"translation list unreadable",
       "utf16_table",
       Service::VerQueryValue,
       1,
       StatusSuccess,
       "1.2.3.4",
       {BareMessageOf<trace::VersionTranslationQueryFailed>()}},
      {"table text unreadable",
       "utf16_table",
       Service::VerQueryValue,
       2,
       StatusSuccess,
       "1.2.3.4",
       {}},
      {"root value unreadable",
       "cp1252_only",
       Service::VerQueryValue,
       2,
       kNoRoot,
       "",
       {BareMessageOf<trace::VersionFallbackRootQueryFailed>(),
        StatusMessageOf<trace::VersionFallbackFailed>(kNoRoot)}},
      {"UTF-16 text not converted",
       "utf16_table",
       Service::HeapAlloc,
       1,
       StatusSuccess,
       "1.2.3.4",
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::EncodingUtf16ToUtf8CreateFailed>(StatusOutOfMemory),
        StatusMessageOf<trace::VersionUtf16TextNotConverted>(StatusOutOfMemory)}},
      {"UTF-8 text not copied",
       "utf8_table",
       Service::HeapAlloc,
       1,
       StatusSuccess,
       "1.2.3.4",
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        BareMessageOf<trace::VersionUtf8TextCopyFailed>()}},
      {"builder not started",
       "cp1252_only",
       Service::HeapAlloc,
       1,
       StatusOutOfMemory,
       "",
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderInitUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::VersionBuilderFailed>(StatusOutOfMemory)}},
      // 23 characters outgrow the builder's 10 bytes: its growth fails.
      {"numbers not formatted",
       "no_string_file_info",
       Service::HeapAlloc,
       2,
       StatusOutOfMemory,
       "",
       {StatusMessageOf<trace::StringCreateUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::StringBuilderGrowUtf8Failed>(StatusOutOfMemory),
        StatusMessageOf<trace::EncodingFormatUtf8GrowFailed>(StatusOutOfMemory),
        StatusMessageOf<trace::VersionFormatFailed>(StatusOutOfMemory)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::HMODULE module = Fixture(c.module);
    ClearMessages();
    const auto live = test::LiveStrings();
    platform::fault::Arm(c.service, c.nth, kErr);
    const Report r = Read(module);
    // Disarmed before the comparisons, so they run without injected faults.
    platform::fault::DisarmAll();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    // r.text is a copy and Read has released the object, so the count must be back where it was on
    // success as well as on failure.
    EXPECT_EQ(test::LiveStrings(), live);
    EXPECT_EQ(Messages({Component::Version, Component::String, Component::Encoding}), c.messages);
  }
}

TEST_F(VersionReportTest, BoundedFormattingAlwaysTerminates) {
  struct Case {
    // The capacity in characters with the terminating 0 included: the eight digits 040904b0 need
    // 9, and a count of 8 keeps seven of them.
    uint64_t count;
    const char16_t* format;
    Status status;
    std::u16string text;
  };
  const Case cases[] = {
      {50, u"\\StringFileInfo\\%04x%04x\\FileVersion", StatusSuccess,
       u"\\StringFileInfo\\040904b0\\FileVersion"},
      {9, u"%04x%04x", StatusSuccess, u"040904b0"},                  // exactly fits with its 0
      {8, u"%04x%04x", StatusFormatInsufficientBuffer, u"040904b"},  // cut
      {1, u"%04x%04x", StatusFormatInsufficientBuffer, u""},
      {5, u"%n", StatusFormatInvalidArgument, u""},
      {0x80000000ull, u"%04x", StatusFormatInvalidArgument, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Filled with a marker, so a missing terminator shows up as '#' characters in the text
    // compared below, and a write past the limit can be found.
    std::u16string buffer(64, u'#');
    EXPECT_EQ(FormatBoundedUtf16(buffer.data(), c.count, c.format, 0x0409u, 0x04b0u), c.status);
    EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
    // Nothing beyond the buffer's count characters is written.
    const uint64_t limit = c.count < buffer.size() ? c.count : 1;
    // A count larger than the real buffer, as 0x80000000 is, must be refused after writing just
    // the terminator, so the check then starts at index 1. For the other counts it starts at the
    // count itself.
    for (uint64_t i = limit; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], u'#') << i;
  }
  // With a count of 0 there is no room even for the terminator, so the refusal must leave the
  // character alone.
  char16_t untouched = u'#';
  EXPECT_EQ(FormatBoundedUtf16(&untouched, 0, u"x"), StatusFormatInvalidArgument);
  EXPECT_EQ(untouched, u'#');
}

}  // namespace
}  // namespace ry
