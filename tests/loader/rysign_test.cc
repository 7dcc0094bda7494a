// The rysign tool, run as a user runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "platform/signed_image.h"
#include "tests/loader/test_support.h"

namespace ry::test {
namespace {

// Runs the rysign program as a child process and checks its exit codes, its two output streams and
// the files it leaves. Each test works in its own temporary folder: Keygen and UnsignedModule fill
// it with keys and modules, then Rysign or RysignFrom runs a command on them, and the test rereads
// the files or the text. Exit code 0 stands for success, 1 for a key or file that was refused, 2
// for a mistake in the arguments. A later part sources the bash completion script in a shell of
// its own and compares what it offers for a given command line.
class RysignTest : public ::testing::Test {
 protected:
  // The list is taken by value, so putting the program's path in front leaves the caller's
  // arguments alone. The program runs in the temporary folder, which is why a test can also name a
  // file there without its folder.
  ProgramResult Rysign(std::vector<std::string> args) {
    args.insert(args.begin(), RysignPath());
    return RunProgram(args, dir_.path());
  }

  // Runs rysign with its standard input read from the file input, as a shell's "<" gives it.
  ProgramResult RysignFrom(const std::string& input, std::vector<std::string> args) {
    // With "sh -c", the first word after the script becomes $0 and the rest "$@", so $0 is rysign
    // and its arguments arrive without a second round of quoting. exec replaces the shell, so the
    // exit code is rysign's own.
    args.insert(args.begin(),
                {"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$RYSIGN_INPUT\"", RysignPath()});
    // The input path travels in the environment and not among the arguments, so "$@" holds just
    // what rysign is to see.
    return RunProgram(args, dir_.path(), {"RYSIGN_INPUT=" + input});
  }

  // Makes a key pair with rysign; returns its id.
  std::string Keygen(const std::string& name) {
    // Keygen("key") leaves key.key and key.pub in the test's folder; the tests rely on these two
    // names.
    ProgramResult r = Rysign({"keygen", dir_ / (name + ".key"), dir_ / (name + ".pub")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    // The id is 16 bytes in lower-case hex, 32 digits. regex_match has to cover the whole output,
    // so an extra line fails the check.
    std::regex pattern("^key id ([0-9a-f]{32})\n$");
    EXPECT_TRUE(std::regex_match(r.out, m, pattern)) << r.out;
    // A match has two entries, the whole text and the one group; a failed match has none, and the
    // id comes back empty. The checks above are EXPECT because ASSERT returns without a value,
    // which a function returning a string cannot do.
    return m.size() == 2 ? m[1].str() : "";
  }

  // An unsigned copy of a fixture module.
  std::string UnsignedModule(const std::string& name) {
    std::string path = dir_ / name;
    // The fixture carries a signature block, so it is stripped first. Mode 0755 matters to
    // SignShowVerifyAndResign, which checks that signing keeps it.
    WriteBytes(path, Unsigned(ReadBytes(FixturePath("identity_one.dll"))), 0755);
    return path;
  }

  // GoogleTest builds a new fixture object for each test, so keys and modules of one test are not
  // there in the next.
  TempDir dir_;
};

TEST_F(RysignTest, HelpVersionAndUsageErrors) {
  ProgramResult help = Rysign({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind with position 0 can match only at the start, so this is a "starts with" test.
  EXPECT_EQ(help.out.rfind("usage: rysign", 0), 0u) << help.out;
  const std::string version = "rysign " RY_PROJECT_VERSION "\n";
  EXPECT_EQ(Rysign({"--version"}).out, version);
  for (const char* command : {"keygen", "sign", "verify", "show", "trust"}) {
    SCOPED_TRACE(command);
    // The two spaces before and the one after tie the search to the command's entry in the list,
    // so the bare word elsewhere in the help text does not satisfy it.
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos);
    // The output is kept because "help COMMAND" has to give the same text, byte for byte, further
    // down.
    ProgramResult own = Rysign({command, "--help"});
    EXPECT_EQ(own.exit_code, 0);
    EXPECT_EQ(own.out.rfind(std::string("usage: rysign ") + command, 0), 0u) << own.out;
    ProgramResult own_version = Rysign({command, "--version"});
    EXPECT_EQ(own_version.exit_code, 0);
    EXPECT_EQ(own_version.out, version);
    // "help COMMAND" is the command's own help.
    ProgramResult help_of = Rysign({"help", command});
    EXPECT_EQ(help_of.exit_code, 0);
    EXPECT_EQ(help_of.out, own.out);
  }

  // One line, exit 2, whatever the mistake.
  struct Case {
    // The arguments after the program name; an empty list runs rysign with none.
    std::vector<std::string> args;
    std::string message;
  };
  // Standard input can be read once, so "-" for both the key and the module is refused as a usage
  // error. A suggestion is expected only for a near miss: "--trsut" leads to --trust, while
  // "--bogus" and "frobnicate" get none.
  const Case cases[] = {
      {{}, "missing command (see rysign --help)"},
      {{"frobnicate"}, "unknown command 'frobnicate' (see rysign --help)"},
      {{"--bogus"}, "unknown option '--bogus' (see rysign --help)"},
      {{"keygen", "only-one"}, "keygen takes PRIVATE and PUBLIC (see rysign keygen --help)"},
      {{"keygen", "-", "k.pub"}, "keygen writes files; \"-\" is not one"},
      {{"sign", "module.dll"}, "sign takes --key PRIVATE and at least one module"},
      {{"sign", "--key", "k"}, "sign takes --key PRIVATE and at least one module"},
      {{"sign", "--key"}, "option --key needs a value (see rysign sign --help)"},
      {{"sign", "--key", "a", "--key", "b", "m"}, "option given twice"},
      {{"sign", "--key", "-", "-"}, "standard input (\"-\") given twice"},
      {{"verify", "module.dll"}, "verify takes --trust FOLDER or --pub PUBLIC"},
      {{"verify", "--trust", "t", "--pub", "p", "m"}, "give --trust or --pub, not both"},
      {{"verify", "--pub", "-", "-"}, "standard input (\"-\") given twice"},
      {{"show"}, "show takes at least one module (see rysign show --help)"},
      {{"show", "-x", "m"}, "unknown option '-x' (see rysign show --help)"},
      {{"show", "--help=yes", "m"}, "option --help takes no value"},
      {{"show", "-", "-"}, "standard input (\"-\") given twice"},
      {{"trust", "k.pub"}, "trust takes --trust FOLDER and at least one public key"},
      {{"trust", "--bogus", "k.pub"}, "unknown option '--bogus' (see rysign trust --help)"},
      // A slip names the nearest command or option.
      {{"verfy", "m"}, "unknown command 'verfy'; did you mean 'verify'? (see rysign --help)"},
      {{"help", "sing"}, "unknown command 'sing'; did you mean 'sign'? (see rysign --help)"},
      {{"verify", "--trsut", "t", "m"},
       "unknown option '--trsut'; did you mean --trust? (see rysign verify --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The folder holds none of the files the table names, so exit code 2 also shows that the
    // mistake in the arguments is reported, and not the missing file, which would give 1.
    ProgramResult r = Rysign(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("rysign: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Together with the prefix check above, one newline means one message; a usage text printed
    // after it would fail here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(RysignTest, OptionsMayFollowTheFilesAndDashDashEndsThem) {
  std::string id = Keygen("key");
  std::string module = UnsignedModule("plugin.dll");
  std::string trust = dir_ / "trust";
  MakeFolder(trust);
  // ASSERT, because the verify below means nothing if the key did not reach the trust folder.
  ASSERT_EQ(Rysign({"trust", dir_ / "key.pub", "--trust", trust}).exit_code, 0);
  // The module comes before the option, and -k is the short form of --key; the verify below uses
  // the joined form --trust=FOLDER.
  ProgramResult sign = Rysign({"sign", module, "-k", dir_ / "key.key"});
  EXPECT_EQ(sign.exit_code, 0) << sign.err;
  EXPECT_EQ(Rysign({"verify", module, "--trust=" + trust}).out,
            module + ": valid, key " + id + "\n");
  // After "--" a name that starts with '-' is a file.
  std::string dashed = dir_ / "-dashed.dll";
  CopyFile(module, dashed);
  // The bare name is needed here: with the folder in front it would no longer start with '-', and
  // "--" would not be put to the test.
  ProgramResult shown = RunProgram({RysignPath(), "show", "--", "-dashed.dll"}, dir_.path());
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // For a single module show prints the id alone; with several it puts the module's name in front.
  EXPECT_EQ(shown.out, id + "\n");
}

TEST_F(RysignTest, KeygenWritesAPrivateKeyOnlyItsOwnerCanRead) {
  std::string id = Keygen("mine");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "mine.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "mine.pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Kept for the comparison below, which proves that a refused keygen left the existing key's
  // bytes as they were.
  std::vector<uint8_t> key = ReadBytes(dir_ / "mine.key");
  EXPECT_NE(std::string(key.begin(), key.end()).find("PRIVATE KEY"), std::string::npos);

  // Existing files are never overwritten; an unwritable place leaves nothing behind.
  ProgramResult again = Rysign({"keygen", dir_ / "mine.key", dir_ / "other.pub"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("mine.key"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir_ / "mine.key"), key);
  // The private file is the one in the way here, and no public half may appear without it. The
  // next run is the reverse: the public file exists, and new.key must not stay behind as half a
  // pair.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.pub"));
  ProgramResult public_exists = Rysign({"keygen", dir_ / "new.key", dir_ / "mine.pub"});
  EXPECT_EQ(public_exists.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.key"));
  // keygen does not make missing parent folders; a path through one is an ordinary failure with
  // exit code 1.
  ProgramResult nowhere = Rysign({"keygen", dir_ / "no/such/a.key", dir_ / "no/such/a.pub"});
  EXPECT_EQ(nowhere.exit_code, 1);
}

TEST_F(RysignTest, SignShowVerifyAndResign) {
  std::string first = Keygen("first");
  std::string second = Keygen("second");
  std::string module = UnsignedModule("plugin.dll");
  // The size that later checks build on: after one, two or three signings the file must be exactly
  // one block longer than this.
  size_t unsigned_size = ReadBytes(module).size();
  std::string trust = dir_ / "trust";
  MakeFolder(trust);

  EXPECT_EQ(Rysign({"show", module}).out, "unsigned\n");
  ProgramResult trusted = Rysign({"trust", "--trust", trust, dir_ / "first.pub"});
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
  // The key is filed under its id and not under the name first.pub, and the path of the new file
  // is printed.
  EXPECT_EQ(trusted.out, trust + "/" + first + ".pub\n");

  ProgramResult sign = Rysign({"sign", "--key", dir_ / "first.key", module});
  EXPECT_EQ(sign.exit_code, 0) << sign.err;
  // Signing a file in place prints nothing on success.
  EXPECT_EQ(sign.out, "");
  EXPECT_EQ(ReadBytes(module).size(), unsigned_size + RY_SIGNATURE_BLOCK_SIZE);
  struct stat st;
  ASSERT_EQ(stat(module.c_str(), &st), 0);
  // Signing changes the file's contents but has to keep its mode, or a signed module would lose
  // its execute bits.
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
  // The module now carries second's signature, while the folder holds only first's key. The
  // signature itself is good, so the message is about trust and not about a bad signature.
  ProgramResult untrusted = Rysign({"verify", "--trust", trust, module});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_EQ(untrusted.err, "rysign: " + module + ": key not trusted\n");
  // After three signings the bytes in front of the block are still those of the fixture: signing
  // touches the block alone.
  EXPECT_EQ(Unsigned(ReadBytes(module)), Unsigned(ReadBytes(FixturePath("identity_one.dll"))));

  // Several modules at once; a failure in one does not stop the others.
  std::string other = UnsignedModule("other.dll");
  // The missing file comes first on purpose, so the two after it are signed only if the run goes
  // on past the failure. module goes from second's key back to first's.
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
  // The intact signed file. Each broken copy below starts from these bytes, and the last check on
  // the retired module compares against them.
  std::vector<uint8_t> signed_bytes = ReadBytes(good);

  std::string unsigned_module = UnsignedModule("unsigned.dll");
  std::string tampered = dir_ / "tampered.dll";
  std::vector<uint8_t> bytes = signed_bytes;
  // Byte 300 lies in the signed part, so the block stays well formed and only the signature fails
  // to match.
  bytes[300] ^= 1;
  WriteBytes(tampered, bytes);
  std::string damaged = dir_ / "damaged.dll";
  bytes = signed_bytes;
  // size - 128 is the block's first byte and 88 the offset of its version field, so the block
  // claims version 7, which is neither the current 2 nor the retired 1.
  bytes[bytes.size() - 128 + 88] = 7;  // version
  WriteBytes(damaged, bytes);
  std::string appended = dir_ / "appended.dll";
  bytes = signed_bytes;
  bytes.push_back(0);
  WriteBytes(appended, bytes);
  std::string appended_more = dir_ / "appended_more.dll";
  // bytes still ends with the zero pushed above, so two more make the three that the table expects
  // for appended_more.
  bytes.insert(bytes.end(), {'x', 'y'});
  WriteBytes(appended_more, bytes);
  std::string retired = dir_ / "retired.dll";
  {
    std::string error;
    // The library is called directly because the sign command writes blocks of the current version
    // only.
    rysign::Key key = rysign::LoadPrivateKey(dir_ / "key.key", &error);
    ASSERT_NE(key, nullptr) << error;
    // The signature is made with the trusted key, which leaves the version as the only ground for
    // refusal.
    WriteBytes(retired, SignedWithRetiredVersion(Unsigned(signed_bytes), key.get()));
  }

  struct Case {
    std::string module;
    // The text that must follow the module's name and a colon on standard error.
    const char* reason;
  };
  const Case cases[] = {
      {unsigned_module, "unsigned"},
      {tampered, "bad signature"},
      {damaged, "damaged signature block"},
      {appended, "bytes after the signature block (1 byte)"},
      {appended_more, "bytes after the signature block (3 bytes)"},
      {retired, "signature block of version 1, which is no longer accepted"},
      {dir_ / "missing.dll", "No such file or directory"},
  };
  for (const Case& c : cases) {
    // The good module goes along in each run: its "valid" line has to appear although the other
    // module fails, and one failure is enough for exit code 1.
    ProgramResult r = Rysign({"verify", "--trust", trust, good, c.module});
    EXPECT_EQ(r.exit_code, 1) << c.reason;
    EXPECT_EQ(r.out, good + ": valid, key " + id + "\n");
    EXPECT_NE(r.err.find(c.module + ": " + c.reason), std::string::npos) << r.err;
  }
  // Against one key, the appended byte is named the same way.
  ProgramResult one_key = Rysign({"verify", "--pub", dir_ / "key.pub", appended});
  EXPECT_EQ(one_key.exit_code, 1);
  EXPECT_EQ(one_key.err, "rysign: " + appended + ": bytes after the signature block (1 byte)\n");
  // A trust folder that does not exist is reported as such; it does not pass for an empty store in
  // which the key is simply unknown.
  ProgramResult no_folder = Rysign({"verify", "--trust", dir_ / "nowhere", good});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_NE(no_folder.err.find("not a folder"), std::string::npos);

  // show: a damaged block is an error, an unsigned module is not.
  EXPECT_EQ(Rysign({"show", unsigned_module}).exit_code, 0);
  ProgramResult show_damaged = Rysign({"show", damaged});
  EXPECT_EQ(show_damaged.exit_code, 1);
  EXPECT_NE(show_damaged.err.find("damaged signature block"), std::string::npos);
  // show: a module with bytes after its block is not called unsigned.
  ProgramResult show_appended = Rysign({"show", appended});
  EXPECT_EQ(show_appended.exit_code, 1);
  EXPECT_EQ(show_appended.out, "");
  EXPECT_EQ(show_appended.err,
            "rysign: " + appended + ": bytes after the signature block (1 byte)\n");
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
  // Ed25519 signatures are deterministic: the same body and the same key give the same block, so
  // the files can be compared byte for byte.
  EXPECT_EQ(ReadBytes(retired), signed_bytes);

  // verify holds the trust store to the loader's rules.
  ASSERT_EQ(chmod(trust.c_str(), 0775), 0);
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
  // Offset 100 falls between the block size field, which ends at 96, and the magic, which starts
  // at 120; these bytes must be zero.
  bytes[bytes.size() - 128 + 100] = 1;  // a reserved byte
  WriteBytes(damaged, bytes);
  std::string appended = dir_ / "appended.dll";
  // Read afresh, because the vector still holds the damaged reserved byte.
  bytes = ReadBytes(module);
  bytes.push_back(0);
  WriteBytes(appended, bytes);
  std::string link = dir_ / "link.dll";
  // The link points to a module that can be signed, so the refusal is about the link and not about
  // its target.
  ASSERT_EQ(symlink(module.c_str(), link.c_str()), 0);
  std::string open_key = dir_ / "open.key";
  CopyFile(dir_ / "key.key", open_key);
  // A good private key, but one that group and others may read.
  chmod(open_key.c_str(), 0644);
  std::string public_as_private = dir_ / "public.key";
  CopyFile(dir_ / "key.pub", public_as_private);
  // The strict mode rules out a complaint about permissions; the file can be refused only for what
  // it contains.
  chmod(public_as_private.c_str(), 0600);

  // key and module go on the command line; message is a part of the expected error.
  struct Case {
    std::string key;
    std::string module;
    std::string message;
  };
  const Case cases[] = {
      {dir_ / "key.key", text, "is not an ELF image"},
      {dir_ / "key.key", damaged, "has a damaged signature block"},
      {dir_ / "key.key", appended,
       "has bytes after the signature block (1 byte); restore the unsigned module and sign that"},
      {dir_ / "key.key", link, "is a symbolic link"},
      {public_as_private, module, public_as_private + ": is a public key, not a private key"},
      {open_key, module, "accessible by other users"},
      {dir_ / "missing.key", module, "No such file or directory"},
  };
  for (const Case& c : cases) {
    // Taken before the run, so that a refused signing can be shown to have left the module's bytes
    // alone, whether the key or the module was at fault.
    std::vector<uint8_t> before = ReadBytes(c.module);
    ProgramResult r = Rysign({"sign", "--key", c.key, c.module});
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(c.module), before) << c.message;
  }
  // Nothing of a key's secret is ever printed.
  std::vector<uint8_t> key = ReadBytes(dir_ / "key.key");
  std::string key_text(key.begin(), key.end());
  // Skips the first line, which is the PEM header and not secret, and takes 40 characters of the
  // encoded key that follows.
  std::string secret_line = key_text.substr(key_text.find('\n') + 1, 40);
  // The key file is handed over as if it were a module, since an error message that quoted its
  // input would leak the key. The run after this names it as both key and module.
  ProgramResult shown = Rysign({"show", dir_ / "key.key"});
  EXPECT_EQ(shown.out.find(secret_line), std::string::npos);
  EXPECT_EQ(shown.err.find(secret_line), std::string::npos);
  ProgramResult as_module = Rysign({"sign", "--key", dir_ / "key.key", dir_ / "key.key"});
  EXPECT_EQ(as_module.out.find(secret_line), std::string::npos);
  EXPECT_EQ(as_module.err.find(secret_line), std::string::npos);
}

TEST_F(RysignTest, VerifyAgainstOnePublicKey) {
  std::string id = Keygen("key");
  std::string other = Keygen("other");
  std::string good = UnsignedModule("good.dll");
  ASSERT_EQ(Rysign({"sign", "--key", dir_ / "key.key", good}).exit_code, 0);
  std::vector<uint8_t> signed_bytes = ReadBytes(good);
  std::string tampered = dir_ / "tampered.dll";
  std::vector<uint8_t> bytes = signed_bytes;
  // A change in the signed part only: the block is still readable and names the right key.
  bytes[300] ^= 1;
  WriteBytes(tampered, bytes);
  std::string unsigned_module = UnsignedModule("unsigned.dll");

  // No trust store is involved: the key file may sit anywhere, in any folder.
  ProgramResult valid = Rysign({"verify", "--pub", dir_ / "key.pub", good});
  EXPECT_EQ(valid.exit_code, 0) << valid.err;
  EXPECT_EQ(valid.out, good + ": valid, key " + id + "\n");

  struct Case {
    std::string public_key;
    std::string module;
    std::string message;
  };
  // With one key given, a signature by another key is reported with both ids, the signer's and
  // that of the file passed to --pub. Swapping in a private key is told apart from a missing file.
  const Case cases[] = {
      {dir_ / "other.pub", good,
       good + ": signed by key " + id + ", not by key " + other + " of " + dir_ / "other.pub"},
      {dir_ / "key.pub", tampered, tampered + ": bad signature"},
      {dir_ / "key.pub", unsigned_module, unsigned_module + ": unsigned"},
      {dir_ / "key.key", good,
       dir_ / "key.key" + ": is a private key, not a public key; give the public key of the pair"},
      {dir_ / "missing.pub", good, dir_ / "missing.pub" + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramResult r = Rysign({"verify", "--pub", c.public_key, c.module});
    EXPECT_EQ(r.exit_code, 1);
    // The whole of standard error is compared, so each refusal is one line and nothing else.
    EXPECT_EQ(r.err, "rysign: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(RysignTest, DashReadsStandardInput) {
  std::string id = Keygen("key");
  std::string module = UnsignedModule("plugin.dll");
  std::string trust = dir_ / "trust";
  MakeFolder(trust);

  // sign -: the module from standard input, the signed module on standard output.
  ProgramResult sign = RysignFrom(module, {"sign", "--key", dir_ / "key.key", "-"});
  // ASSERT, because the signed module is this run's standard output and everything below works on
  // it.
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  std::string signed_path = dir_ / "signed.dll";
  // The string is copied by its iterators, so zero bytes within the module survive.
  WriteBytes(signed_path, std::vector<uint8_t>(sign.out.begin(), sign.out.end()));
  // module was only read through standard input, so it is still unsigned and must equal the signed
  // copy without its block.
  EXPECT_EQ(Unsigned(ReadBytes(signed_path)), ReadBytes(module));
  EXPECT_EQ(ReadBytes(signed_path).size(), ReadBytes(module).size() + RY_SIGNATURE_BLOCK_SIZE);

  EXPECT_EQ(RysignFrom(signed_path, {"show", "-"}).out, id + "\n");
  ProgramResult verify = RysignFrom(signed_path, {"verify", "--pub", dir_ / "key.pub", "-"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, "standard input: valid, key " + id + "\n");
  // The key comes from standard input this time and the module by name, so the result line carries
  // the module's path.
  ProgramResult key_in = RysignFrom(dir_ / "key.pub", {"verify", "--pub", "-", signed_path});
  EXPECT_EQ(key_in.exit_code, 0) << key_in.err;
  EXPECT_EQ(key_in.out, signed_path + ": valid, key " + id + "\n");
  // Standard input has no file name to offer; the stored file is named for the key's id all the
  // same.
  ProgramResult trusted = RysignFrom(dir_ / "key.pub", {"trust", "--trust", trust, "-"});
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_EQ(trusted.out, trust + "/" + id + ".pub\n");
  ProgramResult private_in = RysignFrom(dir_ / "key.key", {"sign", "--key", "-", module});
  EXPECT_EQ(private_in.exit_code, 0) << private_in.err;
  // Signing in place with the key from standard input gives the same bytes as signing through
  // standard input, because key and body are the same and the signature is deterministic.
  EXPECT_EQ(ReadBytes(module), ReadBytes(signed_path));

  // What standard input holds is named as such when it is wrong.
  ProgramResult text = RysignFrom(dir_ / "key.pub", {"show", "-"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.err, "rysign: standard input: not a module (no ELF header)\n");
  ProgramResult public_in = RysignFrom(dir_ / "key.pub", {"sign", "--key", "-", module});
  EXPECT_EQ(public_in.exit_code, 1);
  EXPECT_EQ(public_in.err, "rysign: standard input: is a public key, not a private key\n");
}

TEST_F(RysignTest, AFileThatIsNotAModuleIsNamedAsSuch) {
  Keygen("key");
  std::string module = UnsignedModule("plugin.dll");
  std::string text = dir_ / "notes.txt";
  WriteBytes(text, {'n', 'o', 't', 'e', 's', '\n'});
  std::string empty = dir_ / "empty.dll";
  WriteBytes(empty, {});
  // Three kinds of file without an ELF header: plain text, a file of no bytes at all, and a PEM
  // key.
  for (const std::string& file : {text, empty, dir_ / "key.pub"}) {
    SCOPED_TRACE(file);
    ProgramResult show = Rysign({"show", module, file});
    EXPECT_EQ(show.exit_code, 1);
    EXPECT_EQ(show.out, module + ": unsigned\n");  // the others are still shown
    EXPECT_EQ(show.err, "rysign: " + file + ": not a module (no ELF header)\n");
    // verify must not call such a file unsigned; that word is kept for real modules without a
    // block.
    ProgramResult verify = Rysign({"verify", "--pub", dir_ / "key.pub", file});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_EQ(verify.err, "rysign: " + file + ": not a module (no ELF header)\n");
  }
}

TEST_F(RysignTest, AKeyOfTheWrongKindIsNamed) {
  std::string trust = dir_ / "trust";
  MakeFolder(trust);
  Keygen("key");
  std::string module = UnsignedModule("plugin.dll");
  ProgramResult private_as_public = Rysign({"trust", "--trust", trust, dir_ / "key.key"});
  EXPECT_EQ(private_as_public.exit_code, 1);
  EXPECT_EQ(private_as_public.err, "rysign: " + dir_ / "key.key" +
                                       ": is a private key, not a public key; give the public key "
                                       "of the pair\n");
  // The refusal has to come before anything is stored, or the private key would end up in the
  // trust folder.
  EXPECT_TRUE(std::filesystem::is_empty(trust));
  // A public key is named for what it is, whatever its mode: 0644 as keygen writes it (the mode
  // a private key must not have) or 0600.
  std::string public_key = dir_ / "key.pub";
  // If the mode were judged before the contents, 0644 would give the "accessible by other users"
  // message; the exact comparison below rules that out.
  for (mode_t mode : {0644, 0600}) {
    SCOPED_TRACE(mode);
    chmod(public_key.c_str(), mode);
    ProgramResult public_as_private = Rysign({"sign", "--key", public_key, module});
    EXPECT_EQ(public_as_private.exit_code, 1);
    EXPECT_EQ(public_as_private.err,
              "rysign: " + public_key + ": is a public key, not a private key\n");
  }
}

// What rysign's bash completion offers for the last of words ("" for a new word).
std::vector<std::string> Complete(const std::vector<std::string>& words) {
  // "bash" fills $0 and the script's path $1, which shift removes, so "$@" is the command line
  // being completed. COMP_CWORD is the index of its last word: for rysign, sign, --key and "" that
  // is 3. bash sets these variables itself at a prompt; here they are set by hand and _rysign is
  // called directly.
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
      "_rysign && printf '%s\\n' \"${COMPREPLY[@]}\"",
      "bash", RY_RYSIGN_COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  size_t start = 0;
  // printf prints one empty line when COMPREPLY is empty, so empty lines are skipped and "nothing
  // offered" becomes an empty list.
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) lines.push_back(r.out.substr(start, end - start));
  return lines;
}

TEST(RysignCompletionTest, CommandsAndTheirOptions) {
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words offered;
  };
  // The lists are compared as vectors, so the order of the offers counts as well as their content.
  // An unknown command such as frobnicate is offered no options.
  const Case cases[] = {
      {{"rysign", ""},
       {"keygen", "sign", "verify", "show", "trust", "help", "--help", "--version"}},
      {{"rysign", "s"}, {"sign", "show"}},
      {{"rysign", "help", "v"}, {"verify"}},
      {{"rysign", "verify", "--"}, {"--trust", "--pub", "--help", "--version"}},
      {{"rysign", "sign", "-"}, {"--key", "--help", "--version"}},
      {{"rysign", "trust", "--t"}, {"--trust"}},
      {{"rysign", "keygen", "--"}, {"--help", "--version"}},
      // Files (the key, the modules) are left to bash's own completion.
      {{"rysign", "sign", "--key", ""}, {}},
      {{"rysign", "verify", "--pub", "k.pub", ""}, {}},
      {{"rysign", "frobnicate", "-"}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joins the words into one line, used only to name the case when it fails.
    for (const std::string& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(c.words), c.offered);
  }
}

}  // namespace
}  // namespace ry::test
