// The system folder: where it is, that the system module comes from it alone, the
// code-integrity options it holds, and the module "bcryptprimitives.dll" itself.

#include "platform/system_folder.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "loader/module_loader.h"
#include "platform/code_integrity.h"
#include "platform/modules.h"
#include "platform/posix/code_integrity_posix.h"
#include "tests/loader/test_support.h"

namespace ry::test {
namespace {

// With a null second argument realpath allocates the result, so it is freed here; when it fails
// the pointer is null, free does nothing and the caller gets an empty string.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  free(real);
  return result;
}

// Cuts at the last slash, so "/a/b/probe" gives "/a/b". A path without a slash comes back whole,
// because rfind then returns npos.
std::string Folder(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

TEST(SystemFolderTest, IsSystemBesideTheRealExecutable) {
  std::u16string expected = Wide(Folder(RealPath("/proc/self/exe")) + "/system");
  // Counted in UTF-16 units without the terminator, which is what a successful call returns. For a
  // folder of 9 units, a capacity of 10 succeeds and returns 9, while a capacity of 9 fails and
  // returns 10.
  auto length = static_cast<uint32_t>(expected.size());
  char16_t buffer[4096];
  ASSERT_EQ(platform::GetSystemDirectoryW(buffer, 4096), length);
  EXPECT_EQ(std::u16string(buffer), expected);

  // Too small by the terminator: nothing written, the size needed returned.
  buffer[0] = u'#';
  EXPECT_EQ(platform::GetSystemDirectoryW(buffer, length), length + 1);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(platform::GetSystemDirectoryW(nullptr, 0), length + 1);
  EXPECT_EQ(platform::GetSystemDirectoryW(buffer, length + 1), length);
  EXPECT_EQ(buffer[length], u'\0');
}

// A copy of the probe program in a folder tree of its own, laid out as an installation is.
class InstalledTreeTest : public ::testing::Test {
 protected:
  // The trust folder is made first because creating it also creates app and system, which the
  // copies need. The build's public keys go in with the system module, so modules signed by the
  // build are accepted until a test changes the store. GoogleTest makes a new fixture object for
  // each test, so no test sees another's decoys or edits.
  void SetUp() override {
    app_ = dir_ / "app";
    system_ = app_ + "/system";
    MakeFolder(system_ + "/trust");
    CopyFile(ProbePath(), app_ + "/module_probe");
    CopyFile(SystemModulePath(), system_ + "/bcryptprimitives.dll");
    for (const auto& entry : std::filesystem::directory_iterator(BuildTrustFolder()))
      CopyFile(entry.path(), system_ + "/trust/" + entry.path().filename().string());
    // Starts empty, so whatever the probe could find in its current directory was put there by the
    // test itself.
    cwd_ = dir_ / "cwd";
    MakeFolder(cwd_);
  }

  // The probe's load flags, as its command line takes them.
  static inline const std::string kNoFlags = "0";
  static inline const std::string kSignedOnly = std::to_string(kLoadSignedOnly);
  static inline const std::string kSystemFolderOnly = std::to_string(kLoadFromSystemFolder);

  // Runs the copied probe, or another path to it when program is given. Both the current directory
  // and LD_LIBRARY_PATH are cwd_, so a single decoy there covers both places. Each call is a new
  // process, so nothing loaded or read by an earlier probe carries over.
  ProgramResult Probe(std::vector<std::string> args, const std::string& program = "") {
    args.insert(args.begin(), program.empty() ? app_ + "/module_probe" : program);
    return RunProgram(args, cwd_, {"LD_LIBRARY_PATH=" + cwd_});
  }

  // Owns the whole tree on disk and removes it when the test ends; the strings below are paths
  // inside it.
  TempDir dir_;
  std::string app_;
  std::string system_;
  std::string cwd_;
};

// The decoy exports RyDecoyMarker and the real module does not, so "missing" in the output proves
// which of the two was loaded.
TEST_F(InstalledTreeTest, TheSystemModuleComesFromTheSystemFolderOnly) {
  // Decoys beside the executable, in the current directory and on the library path.
  CopyFile(DecoyPrngPath(), app_ + "/bcryptprimitives.dll");
  CopyFile(DecoyPrngPath(), cwd_ + "/bcryptprimitives.dll");

  ProgramResult found =
      Probe({"load", kSystemFolderOnly, "bcryptprimitives.dll", "ProcessPrng", "RyDecoyMarker"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out,
            "status 0x0000000000000000\n"
            "export ProcessPrng found\n"
            "export RyDecoyMarker missing\n");

  // Without it in the system folder it is not found at all, decoys or not.
  std::filesystem::remove(system_ + "/bcryptprimitives.dll");
  ProgramResult missing = Probe({"load", kSystemFolderOnly, "bcryptprimitives.dll", "ProcessPrng"});
  EXPECT_EQ(missing.out, "status 0x830008000000007e\n");
  // The decoy beside the executable is exactly where "../" from the system folder leads, so a
  // loader that followed the path would succeed. The status also differs from the one for a module
  // that is not found.
  ProgramResult climbing =
      Probe({"load", kSystemFolderOnly, "../bcryptprimitives.dll", "ProcessPrng"});
  EXPECT_EQ(climbing.out, "status 0x8300080000000057\n");
}

// The three probes fix the search order: with the module in the system folder alone it is found
// there, with a decoy beside the executable the decoy wins, and with both gone the search fails.
TEST_F(InstalledTreeTest, ABareNameWithoutTheFlagLooksBesideTheExecutableThenInTheSystemFolder) {
  ProgramResult system_only = Probe({"load", kNoFlags, "bcryptprimitives.dll", "RyDecoyMarker"});
  EXPECT_EQ(system_only.out, "status 0x0000000000000000\nexport RyDecoyMarker missing\n");
  CopyFile(DecoyPrngPath(), app_ + "/bcryptprimitives.dll");
  ProgramResult beside = Probe({"load", kNoFlags, "bcryptprimitives.dll", "RyDecoyMarker"});
  EXPECT_EQ(beside.out, "status 0x0000000000000000\nexport RyDecoyMarker found\n");
  // Never the current directory.
  std::filesystem::remove(app_ + "/bcryptprimitives.dll");
  // Both searched places must be empty here; otherwise a load from one of them would hide whether
  // the current directory was tried.
  std::filesystem::remove(system_ + "/bcryptprimitives.dll");
  CopyFile(DecoyPrngPath(), cwd_ + "/bcryptprimitives.dll");
  ProgramResult cwd = Probe({"load", kNoFlags, "bcryptprimitives.dll", "RyDecoyMarker"});
  EXPECT_EQ(cwd.out, "status 0x830008000000007e\n");
}

TEST_F(InstalledTreeTest, TheFolderFollowsTheRealPathOfTheExecutable) {
  // A link to the program elsewhere, with a decoy system folder beside the link.
  std::string elsewhere = dir_ / "elsewhere";
  MakeFolder(elsewhere + "/system");
  CopyFile(DecoyPrngPath(), elsewhere + "/system/bcryptprimitives.dll");
  // The probe is started through this link, so the path it is run by and its real path have
  // different system folders beside them.
  ASSERT_EQ(symlink((app_ + "/module_probe").c_str(), (elsewhere + "/probe").c_str()), 0);

  ProgramResult folder = Probe({"system-folder"}, elsewhere + "/probe");
  // The expected path is resolved too, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(folder.out, "system-folder " + RealPath(system_) + "\n");
  ProgramResult load = Probe({"load", kSystemFolderOnly, "bcryptprimitives.dll", "RyDecoyMarker"},
                             elsewhere + "/probe");
  EXPECT_EQ(load.out, "status 0x0000000000000000\nexport RyDecoyMarker missing\n");
}

// The same plugin file is loaded before and after its key enters the trust folder, so the changed
// result can come only from the store.
TEST_F(InstalledTreeTest, AUsersOwnKeyIsAcceptedOnceTrusted) {
  // The pair is written to the top of the temporary tree, outside the trust folder, so making the
  // key does not yet trust it.
  TestKey user = MakeKey(dir_.path(), "user");
  std::string plugin = app_ + "/plugin.dll";
  // SignedWith replaces the block the fixture came with, leaving the user's signature as the only
  // one on the plugin.
  WriteBytes(plugin, SignedWith(ReadBytes(FixturePath("identity_one.dll")), user.key.get()));

  ProgramResult untrusted = Probe({"load", kSignedOnly, plugin, "RyFixtureIdentity"});
  EXPECT_EQ(untrusted.out, "status 0x8300080000000241\n");
  Trust(user, system_ + "/trust");
  ProgramResult trusted = Probe({"load", kSignedOnly, plugin, "RyFixtureIdentity"});
  EXPECT_EQ(trusted.out, "status 0x0000000000000000\nexport RyFixtureIdentity found\n");
  // The build's own signature is no good once the build's key is no longer trusted.
  std::string build_signed = app_ + "/build-signed.dll";
  CopyFile(FixturePath("identity_two.dll"), build_signed);
  EXPECT_EQ(Probe({"load", kSignedOnly, build_signed}).out, "status 0x0000000000000000\n");
  // The user's key stays, so the store is not empty when the build's module is refused: a trusted
  // key that did not sign the module does not help it.
  for (const auto& entry : std::filesystem::directory_iterator(system_ + "/trust"))
    if (entry.path().filename().string() != user.id + ".pub") std::filesystem::remove(entry);
  EXPECT_EQ(Probe({"load", kSignedOnly, build_signed}).out, "status 0x8300080000000241\n");
}

TEST_F(InstalledTreeTest, CodeIntegrityOptionsComeFromTheOptionsFile) {
  struct Case {
    const char* name;
    const char* file;  // null: no options file
    const char* expected;
  };
  // Test signing adds bit 0x2 to the 0x1 reported without a file, giving 0x3. A malformed file
  // yields an error status and no options at all, not the defaults.
  const Case cases[] = {
      {"no file", nullptr, "status 0x00000000 options 0x1\n"},
      {"off", "test-signing = off\n", "status 0x00000000 options 0x1\n"},
      {"on", "# a comment\n\ntest-signing=on  # trailing comment\n",
       "status 0x00000000 options 0x3\n"},
      {"malformed", "test-signing = maybe\n", "status 0xc0000102 options 0x0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = system_ + "/code-integrity.conf";
    // Clears the previous case's file so that "no file" really has none; removing a path that does
    // not exist is not an error.
    std::filesystem::remove(path);
    if (c.file != nullptr) {
      std::string text = c.file;
      WriteBytes(path, {text.begin(), text.end()});
    }
    EXPECT_EQ(Probe({"code-integrity"}).out, c.expected);
  }
  // A folder in its place cannot be read as options.
  std::filesystem::remove(system_ + "/code-integrity.conf");
  MakeFolder(system_ + "/code-integrity.conf");
  EXPECT_EQ(Probe({"code-integrity"}).out, "status 0xc0000102 options 0x0\n");
}

// Each case puts the same valid text in place in a way that must be refused. The status differs
// from that of a malformed file, and the options are 0x0.
TEST_F(InstalledTreeTest, AnUntrustedOptionsFileNeverTurnsTestSigningOn) {
  const std::string path = system_ + "/code-integrity.conf";
  const std::string on = "test-signing = on\n";
  const std::string elsewhere = dir_ / "elsewhere.conf";
  struct Case {
    const char* name;
    // Run inside the loop, after the old file is gone. The lambdas capture the strings above by
    // reference, so those must outlive the cases.
    std::function<void()> make;
  };
  const Case cases[] = {
      {"writable by its group",
       [&] {
         // WriteBytes sets the mode exactly; under a umask of 022 a plain open would give 0644 and
         // the case would test nothing.
         WriteBytes(path, {on.begin(), on.end()}, 0664);
       }},
      {"writable by others",
       [&] {
         WriteBytes(path, {on.begin(), on.end()}, 0646);
       }},
      {"owned by another user",
       [&] {
         WriteBytes(path, {on.begin(), on.end()});
         // Giving a file to another user needs privilege, normally root. The mode stays 0644, so
         // the owner is the only thing wrong with the file.
         ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
       }},
      {"a symbolic link to a trusted file",
       [&] {
         WriteBytes(elsewhere, {on.begin(), on.end()});
         // The target has an acceptable owner and mode, so the link itself is what must be
         // refused.
         ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
       }},
  };
  // Trusted, the same text turns test signing on.
  WriteBytes(path, {on.begin(), on.end()});
  // The control for the cases below: it shows that the text and the folder are fine, so a refusal
  // comes from the file's mode, owner or kind.
  ASSERT_EQ(Probe({"code-integrity"}).out, "status 0x00000000 options 0x3\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed between cases: writing over an existing file would keep its owner, and symlink fails
    // when the path exists. For a link, remove deletes the link and not its target.
    std::filesystem::remove(path);
    c.make();
    EXPECT_EQ(Probe({"code-integrity"}).out, "status 0xc0000022 options 0x0\n");
  }
}

TEST(CodeIntegrityTest, OptionsFileSyntax) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t options;
  };
  // Blanks, tabs, CRLF and a missing final newline are accepted. The value is case-sensitive, an
  // unknown key is an error, and a repeated key is refused even when both lines agree.
  const Case cases[] = {
      {"", true, 0x1},
      {"# only a comment\n", true, 0x1},
      {"test-signing = on", true, 0x3},
      {"test-signing = off", true, 0x1},
      {"  test-signing\t=\ton\r\n", true, 0x3},
      {"test-signing = on # yes\n", true, 0x3},
      {"test-signing = ON", false, 0},
      {"test-signing = 1", false, 0},
      {"test-signing =", false, 0},
      {"test-signing", false, 0},
      {"test-signing = on\ntest-signing = on\n", false, 0},
      {"test-signing = off\ntest-signing = on\n", false, 0},
      {"testsigning = on", false, 0},
      {"other = on", false, 0},
      {"test-signing = on off", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t options = 0;
    EXPECT_EQ(platform::posix::ParseCodeIntegrityOptions(c.text, std::strlen(c.text), &options),
              c.ok);
    EXPECT_EQ(options, c.options);
  }
  // The size passed is 19: 17 characters, the embedded NUL and the newline, without the literal's
  // own terminator. A parser that stopped at the NUL would see a valid "test-signing = on" and
  // accept it.
  const char with_nul[] = "test-signing = on\0\n";
  uint32_t options = 0;
  EXPECT_FALSE(platform::posix::ParseCodeIntegrityOptions(with_nul, sizeof with_nul - 1, &options));
}

TEST(CodeIntegrityTest, TheQueryChecksItsArguments) {
  // This test program's system folder has the build's options file: test signing off.
  platform::SYSTEM_CODEINTEGRITY_INFORMATION info{8, 0xFFFF};
  uint32_t returned = 0;
  EXPECT_EQ(platform::NtQuerySystemInformation(103, &info, 8, &returned), platform::STATUS_SUCCESS);
  EXPECT_EQ(info.CodeIntegrityOptions, platform::CODEINTEGRITY_OPTION_ENABLED);
  EXPECT_EQ(returned, 8u);

  struct Case {
    const char* name;
    uint32_t info_class;
    bool buffer;
    uint32_t length;
    uint32_t record_length;
    platform::NTSTATUS expected;
  };
  const Case cases[] = {
      {"other class", 102, true, 8, 8, platform::STATUS_INVALID_INFO_CLASS},
      {"no buffer", 103, false, 8, 8, platform::STATUS_ACCESS_VIOLATION},
      {"short length", 103, true, 4, 8, platform::STATUS_INFO_LENGTH_MISMATCH},
      {"long length", 103, true, 16, 8, platform::STATUS_INFO_LENGTH_MISMATCH},
      {"record length not set", 103, true, 8, 0, platform::STATUS_INFO_LENGTH_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two records make 16 bytes, so the "long length" case describes memory that really exists.
    // The 0x77 must survive each refusal, which shows that a failed query writes nothing to the
    // record.
    platform::SYSTEM_CODEINTEGRITY_INFORMATION record[2] = {{c.record_length, 0x77}, {0, 0}};
    EXPECT_EQ(platform::NtQuerySystemInformation(c.info_class, c.buffer ? record : nullptr,
                                                 c.length, nullptr),
              c.expected);
    EXPECT_EQ(record[0].CodeIntegrityOptions, 0x77u);
  }
}

using ProcessPrngFunction = int32_t (*)(uint8_t*, size_t);

// Loads the system module into this test process and returns its export, or null when the load
// fails, so callers check before use. The module is not released here, which keeps the returned
// pointer usable.
ProcessPrngFunction SystemProcessPrng() {
  std::u16string name = u"bcryptprimitives.dll";
  // The span's length is in bytes: 20 characters of 2 bytes each make 40.
  StringSpan span{name.size() * 2, name.c_str()};
  platform::HMODULE module = nullptr;
  if (LoadModule(&span, kLoadFromSystemFolder, &module, nullptr) != StatusSuccess) return nullptr;
  return reinterpret_cast<ProcessPrngFunction>(FindExport(module, "ProcessPrng"));
}

TEST(ProcessPrngTest, FillsBuffersWithFreshRandomBytes) {
  ProcessPrngFunction prng = SystemProcessPrng();
  ASSERT_NE(prng, nullptr);
  // Larger than one kernel call gives.
  std::vector<uint8_t> first(40u << 20);
  std::vector<uint8_t> second(first.size());
  ASSERT_EQ(prng(first.data(), first.size()), 1);
  ASSERT_EQ(prng(second.data(), second.size()), 1);
  EXPECT_NE(first, second);
  // Every byte value turns up in the last megabyte: nothing was left unfilled.
  std::vector<bool> seen(256);
  // The last 1,048,576 bytes should hold each value about 4096 times, so a value missing by chance
  // is out of the question, while an unfilled tail would be all zeros.
  for (size_t i = first.size() - (1u << 20); i < first.size(); ++i) seen[first[i]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  // An empty request succeeds even with a null buffer.
  EXPECT_EQ(prng(nullptr, 0), 1);
}

TEST(ProcessPrngTest, ServesConcurrentCallers) {
  ProcessPrngFunction prng = SystemProcessPrng();
  ASSERT_NE(prng, nullptr);
  // Atomic because all eight threads may add to it; the result is asserted once, on the main
  // thread, after 8000 calls in total.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      uint8_t buffer[64];
      for (int i = 0; i < 1000; ++i)
        if (prng(buffer, sizeof buffer) != 1) ++failures;
    });
  }
  // The threads use prng and failures by reference, so they must end before the count is read and
  // these locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ry::test
