// The rysign tool, run as a user runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "platform/signed_image.h"
#include "tests/modules/test_support.h"

namespace ry::testing {
namespace {

// Each test gets its own temporary folder and runs the real program in it as a child process, so
// keys, modules and trust folders made by one test cannot meet those of another. Checks rest on
// what a user would see: exit code, the two output streams and the files left on disk.
class RysignTest : public ::testing::Test {
 protected:
  // RunProgram passes args[0] to execve as the program's path, so the path has to go in front. The
  // child's working folder is dir_, so a bare name such as "k" resolves there and not in the
  // source or build tree.
  ProgramResult Rysign(std::vector<std::string> args) {
    args.insert(args.begin(), RysignPath());
    return RunProgram(args, dir_.path());
  }

  // Makes a key pair with rysign; returns its id.
  std::string Keygen(const std::string& name) {
    ProgramResult r = Rysign({"keygen", dir_ / (name + ".key"), dir_ / (name + ".pub")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    std::regex pattern("^key id ([0-9a-f]{32})\n$");
    EXPECT_TRUE(std::regex_match(r.out, m, pattern)) << r.out;
    // A match must cover the whole output, so one extra line printed by keygen fails it. A match
    // gives m two entries, the full text and the 32 digits; a mismatch leaves m empty, and the
    // test goes on with an empty id after its failed expectation. m points into r.out, so r must
    // still be alive here.
    return m.size() == 2 ? m[1].str() : "";
  }

  // An unsigned copy of a fixture module.
  std::string UnsignedModule(const std::string& name) {
    std::string path = dir_ / name;
    // Unsigned removes a valid block if the fixture carries one, so tests start from the same
    // bytes either way. The 0755 mode is what the signing test later expects to find unchanged.
    WriteBytes(path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))), 0755);
    return path;
  }

  TempDir dir_;
};

TEST_F(RysignTest, HelpAndUsageErrors) {
  ProgramResult help = Rysign({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: rysign"), std::string::npos);
  for (const char* command : {"keygen", "sign", "verify", "show", "trust"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The two sign rows fail for opposite reasons, the first for want of a key and the second for
  // want of a module, yet share one message.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"keygen", "only-one"}, "keygen takes PRIVATE and PUBLIC"},
      {{"sign", "module.dll"}, "sign takes --key PRIVATE"},
      {{"sign", "--key", "k"}, "sign takes --key PRIVATE"},
      {{"verify", "module.dll"}, "verify takes --trust FOLDER"},
      {{"show"}, "show takes at least one module"},
      {{"trust", "k.pub"}, "trust takes --trust FOLDER"},
  };
  for (const Case& c : cases) {
    ProgramResult r = Rysign(c.args);
    // A command line that cannot be understood exits with 2; a command that was understood but
    // failed exits with 1, as the other tests check.
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: rysign"), std::string::npos);
  }
}

TEST_F(RysignTest, KeygenWritesAPrivateKeyOnlyItsOwnerCanRead) {
  std::string id = Keygen("mine");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "mine.key").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "mine.pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::vector<uint8_t> key = ReadBytes(dir_ / "mine.key");
  EXPECT_NE(std::string(key.begin(), key.end()).find("PRIVATE KEY"), std::string::npos);

  // Existing files are never overwritten; an unwritable place leaves nothing behind.
  ProgramResult again = Rysign({"keygen", dir_ / "mine.key", dir_ / "other.pub"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("mine.key"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir_ / "mine.key"), key);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.pub"));
  // The reverse of the case above: the private path is free and the public one taken. The whole
  // pair must be refused, or a private key without its public half would stay behind.
  ProgramResult public_exists = Rysign({"keygen", dir_ / "new.key", dir_ / "mine.pub"});
  EXPECT_EQ(public_exists.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.key"));
  ProgramResult nowhere = Rysign({"keygen", dir_ / "no/such/a.key", dir_ / "no/such/a.pub"});
  EXPECT_EQ(nowhere.exit_code, 1);
}

TEST_F(RysignTest, SignShowVerifyAndResign) {
  std::string first = Keygen("first");
  std::string second = Keygen("second");
  std::string module = UnsignedModule("plugin.dll");
  size_t unsigned_size = ReadBytes(module).size();
  std::string trust = dir_ / "trust";
  MakeFolder(trust);

  // With a single module show prints the bare result; with several it puts the path in front, as
  // checked further down.
  EXPECT_EQ(Rysign({"show", module}).out, "unsigned\n");
  ProgramResult trusted = Rysign({"trust", "--trust", trust, dir_ / "first.pub"});
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
  // The key is stored under its id, not under the name of the file it came from.
  EXPECT_EQ(trusted.out, trust + "/" + first + ".pub\n");

  ProgramResult sign = Rysign({"sign", "--key", dir_ / "first.key", module});
  EXPECT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(sign.out, "");
  // The block is added to the image, so the file grows by exactly its size; this also tells a
  // replaced block from a stacked one in the later signings.
  EXPECT_EQ(ReadBytes(module).size(), unsigned_size + RY_SIGNATURE_BLOCK_SIZE);
  struct stat st;
  ASSERT_EQ(stat(module.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Rysign({"show", module}).out, first + "\n");
  ProgramResult verify = Rysign({"verify", "--trust", trust, module});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, module + ": valid, key " + first + "\n");

  // Signing again with the same key, then with another: always exactly one block.
  EXPECT_EQ(Rysign({"sign", "--key", dir_ / "first.key", module}).exit_code, 0);
  EXPECT_EQ(ReadBytes(module).size(), unsigned_size + RY_SIGNATURE_BLOCK_SIZE);
  EXPECT_EQ(Rysign({"sign", "--key", dir_ / "second.key", module}).exit_code, 0);
  EXPECT_EQ(ReadBytes(module).size(), unsigned_size + RY_SIGNATURE_BLOCK_SIZE);
  EXPECT_EQ(Rysign({"show", module}).out, second + "\n");
  // The second key's signature is sound, but the folder holds only first.pub, so trust alone
  // decides this failure.
  ProgramResult untrusted = Rysign({"verify", "--trust", trust, module});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_EQ(untrusted.err, "rysign: " + module + ": key not trusted\n");
  // After three signings the bytes without the block still equal the fixture's, so signing changes
  // nothing in the image itself.
  EXPECT_EQ(Unsigned(ReadBytes(module)), Unsigned(ReadBytes(FixturePath("identity_one.dll"))));

  // Several modules at once; a failure in one does not stop the others.
  std::string other = UnsignedModule("other.dll");
  // The missing file comes first, so the two behind it are signed only if the run goes on after
  // the failure. module still carries the second key's block here and must end up with the
  // first's.
  ProgramResult several =
      Rysign({"sign", "--key", dir_ / "first.key", dir_ / "missing.dll", other, module});
  EXPECT_EQ(several.exit_code, 1);
  EXPECT_NE(several.err.find("missing.dll"), std::string::npos);
  EXPECT_EQ(Rysign({"show", other, module}).out,
            other + ": " + first + "\n" + module + ": " + first + "\n");
  EXPECT_EQ(Rysign({"verify", "--trust", trust, other, module}).exit_code, 0);
}

TEST_F(RysignTest, VerifyNamesWhatIsWrong) {
  std::string id = Keygen("key");
  std::string trust = dir_ / "trust";
  MakeFolder(trust);
  ASSERT_EQ(Rysign({"trust", "--trust", trust, dir_ / "key.pub"}).exit_code, 0);
  std::string good = UnsignedModule("good.dll");
  ASSERT_EQ(Rysign({"sign", "--key", dir_ / "key.key", good}).exit_code, 0);
  std::vector<uint8_t> signed_bytes = ReadBytes(good);

  std::string unsigned_module = UnsignedModule("unsigned.dll");
  std::string tampered = dir_ / "tampered.dll";
  std::vector<uint8_t> bytes = signed_bytes;
  // One flipped bit in the image, ahead of the block. The block itself still reads well, so the
  // complaint must be about the signature and not about damage.
  bytes[300] ^= 1;
  WriteBytes(tampered, bytes);
  std::string damaged = dir_ / "damaged.dll";
  bytes = signed_bytes;
  // The block is the last 128 bytes and its version is at offset 88: in a file of 10128 bytes the
  // block starts at 10000 and this sets byte 10088. Version 7 counts as damage, while version 1
  // below gets a message of its own.
  bytes[bytes.size() - 128 + 88] = 7;  // version
  WriteBytes(damaged, bytes);
  std::string retired = dir_ / "retired.dll";
  {
    std::string error;
    rysign::Key key = rysign::LoadPrivateKey(dir_ / "key.key", &error);
    ASSERT_NE(key, nullptr) << error;
    // The current block is stripped first, so the file ends in a single block. It is signed with
    // the same key as good.dll, which is why show can be expected to name id for it.
    WriteBytes(retired, SignedWithRetiredVersion(Unsigned(signed_bytes), key.get()));
  }

  struct Case {
    std::string module;
    const char* reason;
  };
  const Case cases[] = {
      {unsigned_module, "unsigned"},
      {tampered, "bad signature"},
      {damaged, "damaged signature block"},
      {retired, "signature block of version 1, which is no longer accepted"},
      {dir_ / "missing.dll", "No such file or directory"},
  };
  for (const Case& c : cases) {
    // The good module goes first in every run: its line must still appear on standard output while
    // the exit code reports the other module's failure on standard error.
    ProgramResult r = Rysign({"verify", "--trust", trust, good, c.module});
    EXPECT_EQ(r.exit_code, 1) << c.reason;
    EXPECT_EQ(r.out, good + ": valid, key " + id + "\n");
    EXPECT_NE(r.err.find(c.module + ": " + c.reason), std::string::npos) << r.err;
  }
  ProgramResult no_folder = Rysign({"verify", "--trust", dir_ / "nowhere", good});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_NE(no_folder.err.find("not a folder"), std::string::npos);

  // show: a damaged block is an error, an unsigned module is not.
  EXPECT_EQ(Rysign({"show", unsigned_module}).exit_code, 0);
  ProgramResult show_damaged = Rysign({"show", damaged});
  EXPECT_EQ(show_damaged.exit_code, 1);
  EXPECT_NE(show_damaged.err.find("damaged signature block"), std::string::npos);
  // show: a block of the retired version names its key and says it is no longer accepted.
  ProgramResult show_retired = Rysign({"show", retired});
  EXPECT_EQ(show_retired.exit_code, 1);
  EXPECT_NE(show_retired.err.find(retired + ": key " + id +
                                  ", signature block of version 1, which is no longer accepted"),
            std::string::npos)
      << show_retired.err;
  // sign replaces it with a block of the current version.
  ASSERT_EQ(Rysign({"sign", "--key", dir_ / "key.key", retired}).exit_code, 0);
  EXPECT_EQ(Rysign({"verify", "--trust", trust, retired}).exit_code, 0);
  // Byte equality with the first signing holds only if the same image and key give the same block
  // each time, so nothing random or time-dependent may enter it.
  EXPECT_EQ(ReadBytes(retired), signed_bytes);

  // verify holds the trust store to the loader's rules.
  ASSERT_EQ(chmod(trust.c_str(), 0775), 0);
  // Group write alone is enough for refusal, although the key and the signature are still good.
  // This step comes last because verify rejects the folder from here on.
  ProgramResult untrusted = Rysign({"verify", "--trust", trust, good});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_NE(untrusted.err.find(good + ": trust store not trusted: " + trust +
                               " is writable by group or others"),
            std::string::npos)
      << untrusted.err;
}

TEST_F(RysignTest, SignRefusesWhatItCannotSignSafely) {
  Keygen("key");
  std::string module = UnsignedModule("module.dll");
  std::string text = dir_ / "text.dll";
  WriteBytes(text, {'t', 'e', 'x', 't'});
  std::string damaged = dir_ / "damaged.dll";
  ASSERT_EQ(Rysign({"sign", "--key", dir_ / "key.key", module}).exit_code, 0);
  std::vector<uint8_t> bytes = ReadBytes(module);
  // Offset 100 of the 128-byte block. Unlike a block of the retired version, which sign replaces,
  // a damaged one makes sign refuse the file.
  bytes[bytes.size() - 128 + 100] = 1;  // a reserved byte
  WriteBytes(damaged, bytes);
  std::string link = dir_ / "link.dll";
  // The target is a properly signed module, so the link is the only reason to refuse. ReadBytes
  // follows links, so the comparison below watches the target's bytes.
  ASSERT_EQ(symlink(module.c_str(), link.c_str()), 0);
  std::string open_key = dir_ / "open.key";
  CopyFile(dir_ / "key.key", open_key);
  // CopyFile carries over the key's 0600, so the mode is widened afterwards; the content stays a
  // good key and only the mode is at fault.
  chmod(open_key.c_str(), 0644);
  std::string public_as_private = dir_ / "public.key";
  CopyFile(dir_ / "key.pub", public_as_private);
  // The opposite case: narrowing the mode gets the file past the check on access, so that its
  // content is what sign rejects.
  chmod(public_as_private.c_str(), 0600);

  struct Case {
    std::string key;
    std::string module;
    const char* message;
  };
  const Case cases[] = {
      {dir_ / "key.key", text, "is not an ELF image"},
      {dir_ / "key.key", damaged, "has a damaged signature block"},
      {dir_ / "key.key", link, "is a symbolic link"},
      {public_as_private, module, "not a PEM private key"},
      {open_key, module, "accessible by other users"},
      {dir_ / "missing.key", module, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> before = ReadBytes(c.module);
    ProgramResult r = Rysign({"sign", "--key", c.key, c.module});
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(c.module), before) << c.message;
  }
  // Nothing of a key's secret is ever printed.
  std::vector<uint8_t> key = ReadBytes(dir_ / "key.key");
  std::string key_text(key.begin(), key.end());
  // Skips the PEM header line and takes 40 characters of the encoded body. With a header of 27
  // characters the newline is at index 27, so this is characters 28 to 67, too long to turn up in
  // a message by chance.
  std::string secret_line = key_text.substr(key_text.find('\n') + 1, 40);
  ProgramResult shown = Rysign({"show", dir_ / "key.key"});
  EXPECT_EQ(shown.out.find(secret_line), std::string::npos);
  EXPECT_EQ(shown.err.find(secret_line), std::string::npos);
  // The key file now stands in the module's place as well, where an error that quoted the file's
  // content would leak it.
  ProgramResult as_module = Rysign({"sign", "--key", dir_ / "key.key", dir_ / "key.key"});
  EXPECT_EQ(as_module.out.find(secret_line), std::string::npos);
  EXPECT_EQ(as_module.err.find(secret_line), std::string::npos);
}

}  // namespace
}  // namespace ry::testing
