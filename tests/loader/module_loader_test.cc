// The host's LoadModule and FindExport: flags, out parameters, statuses and trace messages.

#include "loader/module_loader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/hardening.h"
#include "platform/modules.h"
#include "platform/posix/system_folder_posix.h"
#include "platform/posix/system_folder_testing.h"
#include "platform/trace_capture.h"
#include "tests/loader/test_support.h"
#include "tests/support/kernel_features.h"
#include "trace/trace_point.h"
#include "trace/trace_provider.h"

namespace ry::test {
namespace {

using platform::fault::Service;

// Drives LoadModule and FindExport against fixture modules on disk and checks the status, the out
// parameters and the trace messages each call leaves. The fixture class registers the trace
// provider, keeps path spans alive and undoes process-wide overrides after each test. Tests shape
// a module or a system folder, or arm a fault, then open a capture where messages matter, make the
// call and read the messages in the order sent. Refusals for a signature share the status below,
// whose low 32 bits are 0x241, or 577, the Win32 value of ERROR_INVALID_IMAGE_HASH.
constexpr Status kNotValidlySigned = static_cast<Status>(0x8300080000000241);

class ModuleLoaderTest : public ::testing::Test {
 protected:
  // Registration comes before the test body, so that the captures a test opens find a provider to
  // listen to.
  void SetUp() override { RegisterTraceProvider(); }
  // The system folder override and the armed faults belong to the process, not to the fixture
  // object. Clearing them here also covers a test that an ASSERT ended early; otherwise the next
  // test would load from a leftover folder or trip over an unspent fault.
  void TearDown() override {
    platform::posix::SetSystemFolderForTesting(nullptr);
    platform::fault::DisarmAll();
    UnregisterTraceProvider();
  }

  // A span over a NUL-terminated UTF-16 copy of path, kept alive by the fixture.
  const StringSpan* Name(const std::string& path) {
    // The span added next points into this string, so the string must stay where it is for the
    // rest of the test.
    names_.push_back(Wide(path));
    // The length counts bytes, not UTF-16 units, and leaves out the terminator: "a.dll" is 5 units
    // and gives 10.
    spans_.push_back({names_.back().size() * 2, names_.back().c_str()});
    return &spans_.back();
  }

  TempDir dir_;
  // Deques, because push_back on one leaves references to its existing elements valid. A vector
  // could move its elements as it grows, which would leave pointers returned earlier by Name
  // dangling, as well as spans over short strings stored inside the string object.
  std::deque<std::u16string> names_;
  std::deque<StringSpan> spans_;
};

// Rebuilds the text from raw argument bytes, two per unit. The terminating 0 is kept, so callers
// compare with the path plus u'\0'; 12 bytes give 6 units, the last of them the terminator.
std::u16string Utf16Argument(const std::vector<uint8_t>& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// A wrong size is a test failure but does not stop the helper, so the copy is capped at what the
// argument holds. A 2-byte argument fills two bytes of the zeroed value and nothing is read past
// its end.
uint32_t U32Argument(const std::vector<uint8_t>& bytes) {
  uint32_t value = 0;
  EXPECT_EQ(bytes.size(), 4u);
  std::memcpy(&value, bytes.data(), std::min<size_t>(4, bytes.size()));
  return value;
}

const platform::Guid& ModuleGuid() {
  return trace::InfoOf(trace::Component::Module).guid;
}

TEST_F(ModuleLoaderTest, FlagBitsChooseSignatureAndPlace) {
  std::string unsigned_path = dir_ / "unsigned.dll";
  // The unsigned module is derived from the signed fixture, so the pair of cases with and without
  // kLoadSignedOnly turns on the signature and not on some other module's contents.
  WriteBytes(unsigned_path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  struct Case {
    const char* name;
    std::string file;
    uint32_t flags;
    Status expected;
  };
  // 0xFFFFFFFC sets every bit except the lowest two. An unsigned module still loading by its full
  // path under it shows that those upper bits neither demand a signature nor send the search to
  // the system folder. The last two rows separate a bare name that is not found from a path, which
  // is rejected as a parameter.
  const Case cases[] = {
      {"signed module, signature required", FixturePath("identity_one.dll"), kLoadSignedOnly,
       StatusSuccess},
      {"unsigned module, no signature required", unsigned_path, 0, StatusSuccess},
      {"unsigned module, signature required", unsigned_path, kLoadSignedOnly, kNotValidlySigned},
      {"unsigned module, other bits ignored", unsigned_path, 0xFFFFFFFC, StatusSuccess},
      {"system module from the system folder", "bcryptprimitives.dll", kLoadFromSystemFolder,
       StatusSuccess},
      {"system module, signed, from the system folder", "bcryptprimitives.dll",
       kLoadSignedOnly | kLoadFromSystemFolder, StatusSuccess},
      {"fixture is not in the system folder", "identity_one.dll", kLoadFromSystemFolder,
       StatusFromWin32Error(platform::ERROR_MOD_NOT_FOUND)},
      {"a path is refused with the system-folder bit", FixturePath("identity_one.dll"),
       kLoadFromSystemFolder, StatusFromWin32Error(platform::ERROR_INVALID_PARAMETER)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::HMODULE module = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(LoadModule(Name(c.file), c.flags, &module, &size), c.expected);
    // The handle and the size are both filled on success and both left empty on failure; a caller
    // never gets one without the other.
    EXPECT_EQ(module != nullptr, c.expected == StatusSuccess);
    EXPECT_EQ(size != 0, c.expected == StatusSuccess);
    if (module != nullptr) platform::FreeLibrary(module);
  }
}

TEST_F(ModuleLoaderTest, LoadsASignedModuleWithItsImageSize) {
  platform::HMODULE module = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, &size),
            StatusSuccess);
  ASSERT_NE(module, nullptr);
  platform::MODULEINFO info{};
  // The size LoadModule reported is held against an independent measurement of the same handle.
  // The 24 is the byte size of MODULEINFO in its 64-bit layout: two pointers around a padded
  // 32-bit size.
  ASSERT_EQ(platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info, 24), 1);
  EXPECT_EQ(size, info.SizeOfImage);
  // Calling the export goes further than finding it: the returned 1 shows that the module's code
  // is mapped and can run. The call must come before FreeLibrary, after which the pointer is no
  // longer valid.
  auto identity = reinterpret_cast<int (*)()>(FindExport(module, "RyFixtureIdentity"));
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity(), 1);
  platform::FreeLibrary(module);
}

TEST_F(ModuleLoaderTest, ARefusedModuleGivesItsErrorAndTrace13) {
  std::string path = dir_ / "unsigned.dll";
  WriteBytes(path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  platform::TraceCapture capture(kHostControlGuid, 2, 1);
  // The out parameters start with values that are not empty, so the null and 0 checked below can
  // only come from LoadModule clearing them on failure.
  platform::HMODULE module = reinterpret_cast<platform::HMODULE>(uintptr_t{1});
  uint64_t size = 99;
  EXPECT_EQ(LoadModule(Name(path), kLoadSignedOnly, &module, &size), kNotValidlySigned);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(size, 0u);
  auto messages = capture.Messages();
  // Two messages for one refusal, in this order: first why the signature was refused, then that
  // the load failed, with the path and the Win32 error. The count is asserted first because the
  // lines below index into the vector.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].number, trace::ModuleSignatureRefused::kNumber);
  EXPECT_EQ(messages[1].guid, ModuleGuid());
  EXPECT_EQ(messages[1].number, trace::ModuleLoadFailed::kNumber);
  ASSERT_EQ(messages[1].arguments.size(), 2u);
  EXPECT_EQ(Utf16Argument(messages[1].arguments[0]), Wide(path) + u'\0');
  EXPECT_EQ(U32Argument(messages[1].arguments[1]), platform::ERROR_INVALID_IMAGE_HASH);
}

// Takes one terminating 0 off a narrow text argument. The emptiness check is repeated as a
// condition because EXPECT carries on after failing, and back() on an empty string is undefined.
std::string StrArgument(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  EXPECT_FALSE(text.empty());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// A module refused for its signature is named with the reason, in a trace message and in the
// text the plugin loader puts in its log line; a load that failed otherwise has no such text.
TEST_F(ModuleLoaderTest, ASignatureRefusalNamesTheModuleAndTheReason) {
  const std::vector<uint8_t> signed_image = ReadBytes(FixturePath("identity_one.dll"));
  const std::vector<uint8_t> body = Unsigned(signed_image);
  TestKey stranger = MakeKey(dir_.path(), "stranger");
  std::vector<uint8_t> tampered = signed_image;
  // Flips one bit halfway through the body. The length and the signature block stay as they were,
  // so the block is still read and its key still found, and only the comparison with the bytes
  // fails.
  tampered[body.size() / 2] ^= 0x20;
  std::vector<uint8_t> damaged = signed_image;
  // This is 28 bytes before the end of the file: for an image of 1000 bytes, index 972.
  damaged[damaged.size() - 128 + 100] = 1;  // a reserved byte
  std::vector<uint8_t> appended = signed_image;
  appended.insert(appended.end(), {'x', 'y'});
  std::string trusted_id;
  // The file name without its extension is the key id that the expected text quotes. Each pass
  // overwrites the last, so the expectation relies on the folder holding a single key.
  for (const auto& entry : std::filesystem::directory_iterator(BuildTrustFolder()))
    trusted_id = entry.path().stem().string();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"unsigned", body, "it has no signature block"},
      {"unknown key", SignedWith(body, stranger.key.get()),
       "it is signed by key " + stranger.id + ", which the trust store lacks"},
      {"bad signature", tampered,
       "its signature does not match its bytes (key " + trusted_id + ")"},
      {"damaged block", damaged, "its signature block is damaged"},
      {"bytes after the block", appended,
       "it has 2 bytes after its signature block, outside the signed range"},
      {"retired version", SignedWithRetiredVersion(body, BuildSigningKey().get()),
       "its signature block is of version 1, no longer accepted"},
  };
  // Every case rewrites the same path and opens a capture of its own, so the message count starts
  // from zero each time and a reason cannot be carried over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / "refused.dll";
    WriteBytes(path, c.bytes);
    platform::TraceCapture capture(kHostControlGuid, 2, 1);
    platform::HMODULE module = nullptr;
    EXPECT_EQ(LoadModule(Name(path), kLoadSignedOnly, &module, nullptr), kNotValidlySigned);
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].guid, ModuleGuid());
    EXPECT_EQ(messages[0].number, trace::ModuleSignatureRefused::kNumber);
    ASSERT_EQ(messages[0].arguments.size(), 2u);
    EXPECT_EQ(Utf16Argument(messages[0].arguments[0]), Wide(path) + u'\0');
    EXPECT_EQ(StrArgument(messages[0].arguments[1]), c.reason);
    EXPECT_EQ(messages[1].number, trace::ModuleLoadFailed::kNumber);
    char text[kRefusalTextSize];
    // Reads the reason kept from the load just made, so no other load may come between the two.
    // The text must equal the one in the trace message.
    EXPECT_TRUE(DescribeSignatureRefusal(text, sizeof text));
    EXPECT_EQ(std::string(text), c.reason);
    // Cut to fit, always terminated.
    char small[8];
    // A second read gives the reason again, so reading does not use it up. Eight bytes hold seven
    // characters and the terminator: "it has no signature block" becomes "it has ".
    EXPECT_TRUE(DescribeSignatureRefusal(small, sizeof small));
    EXPECT_EQ(std::string(small), c.reason.substr(0, 7));
  }
  // A module that is missing, or one that loads, leaves no reason behind.
  platform::HMODULE module = nullptr;
  // The last case above left a reason behind. A load that fails because the file is missing has to
  // clear it, or a log line would blame a signature for an absent file.
  EXPECT_NE(LoadModule(Name(dir_ / "missing.dll"), kLoadSignedOnly, &module, nullptr),
            StatusSuccess);
  char text[kRefusalTextSize];
  EXPECT_FALSE(DescribeSignatureRefusal(text, sizeof text));
  EXPECT_EQ(std::string(text), "");
  // Another refusal is made on purpose to put a reason back; without it, the successful load below
  // would have nothing to clear and the final check would prove nothing.
  WriteBytes(dir_ / "refused.dll", body);
  EXPECT_EQ(LoadModule(Name(dir_ / "refused.dll"), kLoadSignedOnly, &module, nullptr),
            kNotValidlySigned);
  ASSERT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, nullptr),
            StatusSuccess);
  EXPECT_FALSE(DescribeSignatureRefusal(text, sizeof text));
  platform::FreeLibrary(module);
}

TEST_F(ModuleLoaderTest, AnUntrustedTrustStoreRefusesSignedLoadsAndSaysWhy) {
  // Each case lays out a system folder of its own whose trust store holds the build's key, then
  // spoils one thing about it.
  std::string key_name;
  for (const auto& entry : std::filesystem::directory_iterator(BuildTrustFolder()))
    key_name = entry.path().filename().string();
  // With an empty name the key path would be the trust folder itself, and the cases that spoil the
  // key would be spoiling the folder.
  ASSERT_FALSE(key_name.empty());
  struct Case {
    const char* name;
    // Gets the system folder, the trust folder and the key file of the case's own layout, and may
    // change them freely because no other case uses them.
    std::function<void(const std::string& system, const std::string& trust, const std::string& key)>
        spoil;
    bool key_refused;  // the key file is named; otherwise the folder
    const char* reason;
  };
  const char* kWritable = "is writable by group or others";
  const char* kLink = "is a symbolic link";
  const char* kOwner = "is owned by neither root nor the executable's owner";
  // Each mode adds a single write bit to the accepted layout: 0755 becomes 0775 for the group or
  // 0757 for others, and 0644 becomes 0664 or 0646. The owner cases give the file or folder to
  // user 4321, which on Linux takes root or the right to change owners.
  const Case cases[] = {
      {"group-writable folder",
       [](auto&, auto& trust, auto&) { ASSERT_EQ(chmod(trust.c_str(), 0775), 0); }, false,
       kWritable},
      {"other-writable folder",
       [](auto&, auto& trust, auto&) { ASSERT_EQ(chmod(trust.c_str(), 0757), 0); }, false,
       kWritable},
      {"group-writable key",
       [](auto&, auto&, auto& key) { ASSERT_EQ(chmod(key.c_str(), 0664), 0); }, true, kWritable},
      {"other-writable key",
       [](auto&, auto&, auto& key) { ASSERT_EQ(chmod(key.c_str(), 0646), 0); }, true, kWritable},
      {"symbolic link to the key",
       [](auto& system, auto&, auto& key) {
         std::string real = system + "/key-elsewhere.pub";
         // The real key is moved, not altered, so its bytes, mode and owner are still the accepted
         // ones and the link alone is the reason for the refusal.
         ASSERT_EQ(rename(key.c_str(), real.c_str()), 0);
         ASSERT_EQ(symlink(real.c_str(), key.c_str()), 0);
       },
       true, kLink},
      {"symbolic link to the folder",
       [](auto& system, auto& trust, auto&) {
         std::string real = system + "/trust-elsewhere";
         ASSERT_EQ(rename(trust.c_str(), real.c_str()), 0);
         ASSERT_EQ(symlink(real.c_str(), trust.c_str()), 0);
       },
       false, kLink},
      {"key owned by another user",
       [](auto&, auto&, auto& key) { ASSERT_EQ(chown(key.c_str(), 4321, 4321), 0); }, true, kOwner},
      {"folder owned by another user",
       [](auto&, auto& trust, auto&) { ASSERT_EQ(chown(trust.c_str(), 4321, 0), 0); }, false,
       kOwner},
  };
  int index = 0;
  // Builds a new system folder on each call and makes it the one in use: system-0 is the unspoiled
  // layout, system-1 to system-8 belong to the cases. The strings live in the caller, which needs
  // the paths for its spoiling step and for the expected messages.
  auto lay_out = [&](std::string* system, std::string* trust, std::string* key) {
    *system = dir_ / ("system-" + std::to_string(index++));
    *trust = *system + "/trust";
    *key = *trust + "/" + key_name;
    MakeFolder(*trust);
    // The mode is set explicitly because the one given at creation depends on the umask. A umask
    // of 002 could leave the folder at 0775, which is refused as group-writable, and the baseline
    // load would fail.
    ASSERT_EQ(chmod(trust->c_str(), 0755), 0);
    CopyFile(BuildTrustFolder() + "/" + key_name, *key);
    ASSERT_EQ(chmod(key->c_str(), 0644), 0);
    platform::posix::SetSystemFolderForTesting(system->c_str());
  };
  {
    // Laid out so, the store is trusted.
    std::string system, trust, key;
    lay_out(&system, &trust, &key);
    platform::HMODULE module = nullptr;
    // The baseline: the same module loads from an unspoiled layout, so each refusal below comes
    // from the one thing its case changed.
    ASSERT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, nullptr),
              StatusSuccess);
    platform::FreeLibrary(module);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string system, trust, key;
    lay_out(&system, &trust, &key);
    // Spoiling follows the layout and precedes the capture and the load, so the loader meets the
    // store already changed.
    c.spoil(system, trust, key);
    platform::TraceCapture capture(kHostControlGuid, 2, 1);
    platform::HMODULE module = nullptr;
    EXPECT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, nullptr),
              kNotValidlySigned);
    EXPECT_EQ(module, nullptr);
    auto messages = capture.Messages();
    // One message more than for an ordinary signature refusal: the store's own comes first, then
    // the module's, then the failed load.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].guid, ModuleGuid());
    EXPECT_EQ(messages[0].number, trace::ModuleTrustStoreRefused::kNumber);
    ASSERT_EQ(messages[0].arguments.size(), 2u);
    // The path is the one inside the store, even where it is a link; the link's target is not what
    // gets named.
    EXPECT_EQ(StrArgument(messages[0].arguments[0]), c.key_refused ? key : trust);
    EXPECT_EQ(StrArgument(messages[0].arguments[1]), c.reason);
    EXPECT_EQ(messages[1].number, trace::ModuleSignatureRefused::kNumber);
    ASSERT_EQ(messages[1].arguments.size(), 2u);
    // The module's reason repeats the store's finding as one sentence, such as "the trust store is
    // refused: <path> is a symbolic link", so it can be understood without the first message.
    EXPECT_EQ(StrArgument(messages[1].arguments[1]),
              "the trust store is refused: " + (c.key_refused ? key : trust) + " " + c.reason);
    EXPECT_EQ(messages[2].number, trace::ModuleLoadFailed::kNumber);
    ASSERT_EQ(messages[2].arguments.size(), 2u);
    EXPECT_EQ(U32Argument(messages[2].arguments[1]), platform::ERROR_INVALID_IMAGE_HASH);
  }
  // An unsigned module is refused for what it is, whatever the store: no word on the store.
  platform::posix::SetSystemFolderForTesting(nullptr);
  std::string path = dir_ / "unsigned.dll";
  WriteBytes(path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  platform::TraceCapture capture(kHostControlGuid, 2, 1);
  platform::HMODULE module = nullptr;
  EXPECT_EQ(LoadModule(Name(path), kLoadSignedOnly, &module, nullptr), kNotValidlySigned);
  ASSERT_EQ(capture.Messages().size(), 2u);
  EXPECT_EQ(capture.Messages()[0].number, trace::ModuleSignatureRefused::kNumber);
  EXPECT_EQ(StrArgument(capture.Messages()[0].arguments[1]), "it has no signature block");
  EXPECT_EQ(capture.Messages()[1].number, trace::ModuleLoadFailed::kNumber);
}

TEST_F(ModuleLoaderTest, WithoutAnOutSizeNoImageInformationIsRead) {
  // An armed fault on the measurement would fail the load if anything measured the module.
  platform::fault::Arm(Service::GetModuleInformation, 1, platform::ERROR_ACCESS_DENIED);
  platform::HMODULE module = nullptr;
  // The null size is what turns the measurement off; the signature is still required and checked.
  EXPECT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, nullptr),
            StatusSuccess);
  EXPECT_NE(module, nullptr);
  // Still armed: the next measurement is the one that fails.
  platform::MODULEINFO info{};
  // The failure here shows the fault unspent, so LoadModule made no such call. The error is read
  // right after it, before FreeLibrary could replace it.
  EXPECT_EQ(platform::K32GetModuleInformation(platform::GetCurrentProcess(), module, &info, 24), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  platform::FreeLibrary(module);
}

TEST_F(ModuleLoaderTest, AFailedMeasurementFreesTheModule) {
  std::string path = dir_ / "measured.dll";
  CopyFile(FixturePath("identity_two.dll"), path);
  // Counted before the load and compared afterwards, so that mappings already present in the
  // process do not matter.
  int mappings = SealedCopyMappings();
  platform::TraceCapture capture(kHostControlGuid, 2, 1);
  platform::fault::Arm(Service::GetModuleInformation, 1, platform::ERROR_ACCESS_DENIED);
  platform::HMODULE module = reinterpret_cast<platform::HMODULE>(uintptr_t{1});
  uint64_t size = 99;
  EXPECT_EQ(LoadModule(Name(path), kLoadSignedOnly, &module, &size),
            StatusFromWin32Error(platform::ERROR_ACCESS_DENIED));
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(size, 0u);
  // The module had been loaded by the time the measurement failed. An unchanged count shows it was
  // unloaded again; the caller, who gets a null handle, could not have freed it.
  EXPECT_EQ(SealedCopyMappings(), mappings);
  auto messages = capture.Messages();
  // A failed measurement has a message of its own, and no ModuleLoadFailed follows it.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, trace::ModuleInformationFailed::kNumber);
  ASSERT_EQ(messages[0].arguments.size(), 1u);
  EXPECT_EQ(U32Argument(messages[0].arguments[0]), platform::ERROR_ACCESS_DENIED);
}

TEST_F(ModuleLoaderTest, APlatformFailureIsAlwaysAFailureStatus) {
  struct Case {
    Service service;
    uint32_t error;
    uint64_t* size;
    Status expected;
  };
  uint64_t size = 0;
  // The size pointer steers each row: the load faults need none, while the measurement fault is
  // reached only when a size is asked for. ERROR_NOT_ENOUGH_MEMORY is 8 and shows up as the low
  // part of the first status; an error of 0 has no such status and becomes StatusUnexpectedResult.
  const Case cases[] = {
      {Service::LoadLibrary, platform::ERROR_NOT_ENOUGH_MEMORY, nullptr,
       static_cast<Status>(0x8300080000000008)},
      // The platform failing without saying why must not read as success.
      {Service::LoadLibrary, 0, nullptr, StatusUnexpectedResult},
      {Service::GetModuleInformation, 0, &size, StatusUnexpectedResult},
  };
  for (const Case& c : cases) {
    platform::fault::Arm(c.service, 1, c.error);
    platform::HMODULE module = nullptr;
    EXPECT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, c.size),
              c.expected);
    EXPECT_EQ(module, nullptr);
    // Disarmed inside the loop, so a fault that a case did not use up cannot fail the next one for
    // the wrong reason.
    platform::fault::DisarmAll();
  }
}

TEST_F(ModuleLoaderTest, AMissingExportIsNullWithOnlyTheVerboseTrace) {
  platform::HMODULE module = nullptr;
  ASSERT_EQ(LoadModule(Name(FixturePath("identity_one.dll")), kLoadSignedOnly, &module, nullptr),
            StatusSuccess);
  {
    platform::TraceCapture capture(kHostControlGuid, 5, 1);
    EXPECT_EQ(FindExport(module, "SaPluginEntry"), nullptr);
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].guid, ModuleGuid());
    EXPECT_EQ(messages[0].number, trace::ModuleExportNotFound::kNumber);
    ASSERT_EQ(messages[0].arguments.size(), 2u);
    // The length 14 takes in the 13 characters and the terminating 0, which is sent as part of the
    // argument.
    EXPECT_EQ(std::string(messages[0].arguments[0].begin(), messages[0].arguments[0].end()),
              std::string("SaPluginEntry", 14));
    EXPECT_EQ(U32Argument(messages[0].arguments[1]), platform::ERROR_PROC_NOT_FOUND);
  }
  {
    // Below verbose nothing is said: a missing export is not an error here.
    platform::TraceCapture capture(kHostControlGuid, 4, 1);
    EXPECT_EQ(FindExport(module, "SaPluginEntry"), nullptr);
    EXPECT_TRUE(capture.Messages().empty());
    // An export that exists is found without a message too, so silence at this level says nothing
    // about the result; callers have to test the pointer.
    EXPECT_NE(FindExport(module, "RyFixtureIdentity"), nullptr);
    EXPECT_TRUE(capture.Messages().empty());
  }
  platform::FreeLibrary(module);
}

// Once the signature policy is in force, an executable mapping the host refuses is reported as a
// warning naming the file, and a signed load, whose copy the loader vouches for, says nothing.
// The policy lasts for the life of the process: the test runs in a child.
TEST_F(ModuleLoaderTest, ARefusedExecutableMappingIsWarnedWithItsFile) {
  // Asked before the child is started, so a kernel without the support gives a skipped test and
  // not a failed child.
  if (!test::KernelSupervisesMappings())
    GTEST_SKIP() << "this kernel cannot supervise executable mappings (seccomp user "
                    "notification, pidfd_getfd or kcmp refused)";
  const std::string path = dir_ / "unsigned.dll";
  WriteBytes(path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))));
  const StringSpan* signed_name = Name(FixturePath("identity_one.dll"));
  // The child starts the supervisor thread: it must not be a fork of this process, which runs
  // the trace agent already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test binary again and runs this test from its beginning, so
  // the child has made its own files and names by now. The reporter is set before the policy,
  // ready for the first refusal. Exit codes tell the steps apart: 10 the policy could not be set,
  // 1 the unsigned module was mapped, 2 the warning was missing or wrong, 3 the signed load
  // failed, 4 that load added a message, 0 all held.
  EXPECT_EXIT(
      {
        // At warning level: the refusal is a warning (or worse), and nothing verbose comes along.
        platform::TraceCapture capture(kHostControlGuid, static_cast<uint8_t>(trace::Level::Warning),
                                       1);
        platform::SetRefusedMappingReporter(ReportRefusedMapping);
        uint32_t record = platform::kSignatureSignedOnly | platform::kSignatureOptIn;
        if (!platform::SetProcessMitigationPolicy(platform::ProcessSignaturePolicy, &record,
                                                  sizeof record))
          _exit(10);
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) _exit(1);
        auto messages = capture.Messages();
        if (messages.size() != 1 || messages[0].guid != ModuleGuid() ||
            messages[0].number != trace::ModuleMappingRefused::kNumber ||
            messages[0].arguments.size() != 1 || StrArgument(messages[0].arguments[0]) != path)
          _exit(2);
        platform::HMODULE module = nullptr;
        if (LoadModule(signed_name, kLoadSignedOnly, &module, nullptr) != StatusSuccess) _exit(3);
        _exit(capture.Messages().size() == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

}  // namespace
}  // namespace ry::test
