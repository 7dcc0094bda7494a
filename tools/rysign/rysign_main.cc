// rysign: makes Ed25519 key pairs, signs module files, checks and shows their signatures.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/signed_image.h"
#include "tools/common/command_line.h"
#include "tools/rysign/image_signing.h"
#include "tools/rysign/key_files.h"

namespace {

using rytools::CommandLine;
using rytools::kExitFailure;

constexpr char kTool[] = "rysign";

// This list is kept by hand apart from the table in Main, so a command that is added, renamed or
// dropped has to change in both.
constexpr char kMainHelp[] =
    "usage: rysign COMMAND [OPTION...] [FILE...]\n"
    "\n"
    "Makes Ed25519 key pairs, signs ryhost modules and checks their signatures.\n"
    "\n"
    "commands:\n"
    "  keygen PRIVATE PUBLIC                make a key pair; prints its key id\n"
    "  sign --key PRIVATE MODULE...         sign each module in place\n"
    "  verify --trust FOLDER MODULE...      check each module against a trust store\n"
    "  verify --pub PUBLIC MODULE...        check each module against one public key\n"
    "  show MODULE...                       print the key id of each module's signature\n"
    "  trust --trust FOLDER PUBLIC...       put public keys into a trust store\n"
    "\n"
    "Options may come before or after the files; \"--\" ends them. A FILE of \"-\" is read from\n"
    "standard input (once per command). Every command takes --help and --version.\n"
    "Exit status: 0 when every file was handled, 1 when one failed, 2 for a usage error.\n";

constexpr char kKeygenHelp[] =
    "usage: rysign keygen PRIVATE PUBLIC\n"
    "\n"
    "Makes an Ed25519 key pair: PRIVATE (PEM PKCS#8, mode 0600) and PUBLIC (PEM), and prints\n"
    "\"key id ID\". Existing files are never overwritten; on failure neither file is left.\n";

constexpr char kSignHelp[] =
    "usage: rysign sign --key PRIVATE MODULE...\n"
    "\n"
    "Signs each module in place (an old signature is replaced; the file keeps its mode). A\n"
    "MODULE of \"-\" reads the module from standard input and writes the signed module to\n"
    "standard output. A private key that group or others may read is refused.\n"
    "\n"
    "  -k, --key PRIVATE  the private key (\"-\": standard input)\n";

constexpr char kVerifyHelp[] =
    "usage: rysign verify (--trust FOLDER | --pub PUBLIC) MODULE...\n"
    "\n"
    "Checks each module's signature and prints \"MODULE: valid, key ID\" for each good one.\n"
    "\n"
    "  -t, --trust FOLDER  against the trust store FOLDER, trusted as the loader's is (owned by\n"
    "                      root or by rysign's owner, not writable by group or others, no\n"
    "                      symbolic links)\n"
    "  -p, --pub PUBLIC    against this one public key (\"-\": standard input), no trust store\n";

constexpr char kShowHelp[] =
    "usage: rysign show MODULE...\n"
    "\n"
    "Prints the key id of each module's signature, or \"unsigned\"; with several modules each\n"
    "line starts with \"MODULE: \". A file that is not a module is an error, as is one with\n"
    "bytes after its signature block.\n";

constexpr char kTrustHelp[] =
    "usage: rysign trust --trust FOLDER PUBLIC...\n"
    "\n"
    "Writes each public key into the trust store FOLDER, in a file named by its key id, and\n"
    "prints the file's path.\n"
    "\n"
    "  -t, --trust FOLDER  the trust store\n";

// Ids start at 256, above any one-byte character, so none can equal a short option letter such as
// 'k' (107).
enum OptionId { kKey = 256, kTrust, kPub };

std::string Shown(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

// stat follows symbolic links, so a link to a folder counts as one. A missing path or any other
// stat failure gives false too.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Standard input can be read once: at most one "-" among the files and the key.
bool ReadsStdinTwice(const std::vector<std::string>& files, const std::string& key) {
  // A comparison counts as 0 or 1: key "-" with files "a" and "-" gives n = 2, so true. Commands
  // with no key to read pass "", which adds nothing.
  int n = key == "-";
  for (const std::string& file : files) n += file == "-";
  return n > 1;
}

// An empty string means that the option was absent, which holds because ParseCommand refuses empty
// option values.
struct Parsed {
  std::string key;
  std::string trust;
  std::string pub;
  std::vector<std::string> files;
};

// Parses a command's options; false with *code set when the command is over.
bool ParseCommand(const CommandLine& line, int argc, char** argv,
                  const std::vector<rytools::OptionSpec>& options, Parsed* parsed, int* code) {
  // An empty result accepts the option, other text is the reason to refuse it. Any id but kKey and
  // kTrust lands in pub, so a new option needs its own branch here.
  auto handler = [parsed](int id, const char* value) -> std::string {
    std::string* target = id == kKey ? &parsed->key : id == kTrust ? &parsed->trust : &parsed->pub;
    // The fields start empty and empty values are refused below, so a filled target means an
    // earlier use: "--key a --key b" is an error instead of the last one winning.
    if (!target->empty()) return "option given twice";
    if (*value == '\0') return "empty value for an option";
    *target = value;
    return {};
  };
  return line.Parse(argc, argv, options, handler, &parsed->files, code);
}

int Keygen(int argc, char** argv) {
  CommandLine line(kTool, "keygen", kKeygenHelp);
  Parsed p;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {}, &p, &code)) return code;
  if (p.files.size() != 2) return line.Usage("keygen takes PRIVATE and PUBLIC");
  // Elsewhere "-" stands for standard input; here both names are outputs, so it is refused before
  // a key is made.
  for (const std::string& file : p.files)
    if (file == "-") return line.Usage("keygen writes files; \"-\" is not one");
  std::string id;
  std::string error;
  if (!rysign::GenerateKeyPair(p.files[0], p.files[1], &id, &error)) return line.Fail(error);
  std::printf("key id %s\n", id.c_str());
  // The line may still sit in stdio's buffer, so a write error can show up as late as the flush.
  // Both key files exist by then and stay in place.
  return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

// Signs the module on standard input onto standard output.
bool SignStream(EVP_PKEY* key, std::string* error) {
  // Tested before the read, so a refused run consumes no input.
  if (isatty(STDOUT_FILENO)) {
    *error = "standard output: a terminal; redirect the signed module to a file";
    return false;
  }
  std::vector<uint8_t> image;
  if (!rysign::ReadFile("-", &image, error)) return false;
  std::string why;
  // Signing changes the vector itself, so the write below has to take its size afterwards.
  if (!rysign::SignImage(&image, key, &why)) {
    *error = "standard input: " + why;
    return false;
  }
  if (std::fwrite(image.data(), 1, image.size(), stdout) != image.size() ||
      std::fflush(stdout) != 0) {
    *error = std::string("standard output: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The key is loaded once, before the first module, so a bad key leaves the modules untouched.
// After that a failed module does not stop the others: status is written on failure alone, so a
// later success cannot clear it.
int Sign(int argc, char** argv) {
  CommandLine line(kTool, "sign", kSignHelp);
  Parsed p;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {{"key", 'k', true, kKey}}, &p, &code)) return code;
  if (p.key.empty() || p.files.empty())
    return line.Usage("sign takes --key PRIVATE and at least one module");
  if (ReadsStdinTwice(p.files, p.key)) return line.Usage("standard input (\"-\") given twice");
  std::string error;
  rysign::Key key = rysign::LoadPrivateKey(p.key, &error);
  if (key == nullptr) return line.Fail(error);
  int status = 0;
  for (const std::string& module : p.files) {
    bool ok =
        module == "-" ? SignStream(key.get(), &error) : rysign::SignFile(module, key.get(), &error);
    if (!ok) status = line.Fail(error);
  }
  return status;
}

// The module's bytes, or false after reporting why not (also when it is no module at all).
bool ReadModule(const CommandLine& line, const std::string& module, std::vector<uint8_t>* image) {
  std::string error;
  if (!rysign::ReadFile(module, image, &error)) {
    // Fail's return value is dropped here and below; Verify and Show set kExitFailure themselves
    // when they get false.
    line.Fail(error);
    return false;
  }
  // Comes before the signature checks, so a text file is reported as no module instead of by a
  // signature result.
  if (!rysign::IsModuleImage(*image)) {
    line.Fail(Shown(module) + ": not a module (no ELF header)");
    return false;
  }
  return true;
}

std::string KeyId(const RySignatureBlock& block) {
  return rysign::Hex(block.key_id, sizeof block.key_id);
}

// Checks modules against a single key or against a trust store. Once the options have passed, key
// tells the two apart: non-null means --pub, null means --trust, and the loop relies on that both
// to pick the check and to word its result.
int Verify(int argc, char** argv) {
  CommandLine line(kTool, "verify", kVerifyHelp);
  Parsed p;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {{"trust", 't', true, kTrust}, {"pub", 'p', true, kPub}}, &p,
                    &code))
    return code;
  if (!p.trust.empty() && !p.pub.empty()) return line.Usage("give --trust or --pub, not both");
  if ((p.trust.empty() && p.pub.empty()) || p.files.empty())
    return line.Usage("verify takes --trust FOLDER or --pub PUBLIC, and at least one module");
  if (ReadsStdinTwice(p.files, p.pub)) return line.Usage("standard input (\"-\") given twice");
  std::string error;
  rysign::Key key;
  if (!p.pub.empty()) {
    key = rysign::LoadPublicKey(p.pub, &error);
    if (key == nullptr) return line.Fail(error);
  } else if (!IsFolder(p.trust)) {
    return line.Fail(p.trust + ": not a folder");
  }
  int status = 0;
  for (const std::string& module : p.files) {
    std::vector<uint8_t> image;
    if (!ReadModule(line, module, &image)) {
      status = kExitFailure;
      continue;
    }
    std::string name = Shown(module);
    // Zeroed for each module, so nothing carries over from the one before. The single-key check is
    // handed just the block; the refusal fields are read only after a result of kUntrustedStore.
    platform::SignatureReport report{};
    platform::SignatureCheck check =
        key != nullptr ? rysign::VerifyImageWithKey(image, key.get(), &report.block)
                       : platform::VerifySignedImage(image.data(), image.size(), p.trust.c_str(),
                                                     platform::ExecutableOwner(), &report);
    if (check == platform::SignatureCheck::kValid) {
      std::printf("%s: valid, key %s\n", name.c_str(), KeyId(report.block).c_str());
      std::fflush(stdout);
    } else if (key != nullptr && check == platform::SignatureCheck::kUnknownKey) {
      // With --pub there is one expected key, so both ids can be named. With --trust the same
      // result falls through to the plain result name in the last branch.
      status = line.Fail(name + ": signed by key " + KeyId(report.block) + ", not by key " +
                         rysign::KeyIdHex(key.get()) + " of " + Shown(p.pub));
    } else if (check == platform::SignatureCheck::kUntrustedStore) {
      // The refusal concerns the folder or one key file in it. entry starts as the folder; when
      // refused_key_file is set, the file name derived from the block's key id is added, so the
      // message names the path that was refused.
      std::string entry = p.trust;
      if (report.refused_key_file) {
        char file[platform::kTrustFileNameSize];
        platform::TrustFileNameOf(report.block.key_id, file);
        entry += std::string("/") + file;
      }
      status = line.Fail(name + ": " + platform::SignatureCheckName(check) + ": " + entry + " " +
                         platform::TrustRefusalName(report.refusal));
    } else if (check == platform::SignatureCheck::kBytesAfterBlock) {
      status = line.Fail(name + ": " + rysign::BytesAfterBlockText(report.block, image.size()));
    } else {
      status = line.Fail(name + ": " + platform::SignatureCheckName(check));
    }
  }
  return status;
}

// Reports what the signature block says and checks it against nothing: ReadSignatureBlock gets
// neither a key nor a trust store. kValid here means that a block could be read, not that a
// trusted key made it; Verify answers that.
int Show(int argc, char** argv) {
  CommandLine line(kTool, "show", kShowHelp);
  Parsed p;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {}, &p, &code)) return code;
  if (p.files.empty()) return line.Usage("show takes at least one module");
  if (ReadsStdinTwice(p.files, "")) return line.Usage("standard input (\"-\") given twice");
  int status = 0;
  for (const std::string& module : p.files) {
    std::vector<uint8_t> image;
    if (!ReadModule(line, module, &image)) {
      status = kExitFailure;
      continue;
    }
    std::string name = Shown(module);
    // Has no initial value, unlike the report in Verify, so it may be read only for results that
    // come with a block: kValid, kRetiredVersion and kBytesAfterBlock.
    RySignatureBlock block;
    platform::SignatureCheck check =
        platform::ReadSignatureBlock(image.data(), image.size(), &block);
    std::string what;
    if (check == platform::SignatureCheck::kValid) {
      what = KeyId(block);
    } else if (check == platform::SignatureCheck::kRetiredVersion) {
      status =
          line.Fail(name + ": key " + KeyId(block) + ", " + platform::SignatureCheckName(check));
      continue;
    } else if (check == platform::SignatureCheck::kUnsigned) {
      // Being unsigned is an answer, not an error: status stays as it was, so a script has to read
      // the text to find unsigned modules.
      what = "unsigned";
    } else if (check == platform::SignatureCheck::kBytesAfterBlock) {
      status = line.Fail(name + ": " + rysign::BytesAfterBlockText(block, image.size()));
      continue;
    } else {
      status = line.Fail(name + ": " + platform::SignatureCheckName(check));
      continue;
    }
    // Counts the arguments, not the successes: when one of two modules fails, the other still
    // prints with its name in front.
    if (p.files.size() == 1)
      std::printf("%s\n", what.c_str());
    else
      std::printf("%s: %s\n", name.c_str(), what.c_str());
    std::fflush(stdout);
  }
  return status;
}

int Trust(int argc, char** argv) {
  CommandLine line(kTool, "trust", kTrustHelp);
  Parsed p;
  int code = 0;
  if (!ParseCommand(line, argc, argv, {{"trust", 't', true, kTrust}}, &p, &code)) return code;
  if (p.trust.empty() || p.files.empty())
    return line.Usage("trust takes --trust FOLDER and at least one public key");
  if (ReadsStdinTwice(p.files, "")) return line.Usage("standard input (\"-\") given twice");
  if (!IsFolder(p.trust)) return line.Fail(p.trust + ": not a folder");
  int status = 0;
  for (const std::string& path : p.files) {
    std::string error;
    rysign::Key key = rysign::LoadPublicKey(path, &error);
    std::string written;
    // The null test comes first, so WritePublicKeyInto does not run without a key; either failure
    // leaves its reason in error. Files are named by key id, so the same key given twice prints
    // the same path twice.
    if (key == nullptr || !rysign::WritePublicKeyInto(key.get(), p.trust, &written, &error)) {
      status = line.Fail(error);
      continue;
    }
    std::printf("%s\n", written.c_str());
    std::fflush(stdout);
  }
  return status;
}

int Main(int argc, char** argv) {
  // Each command parses its own options, with its name as argv[0].
  return rytools::RunSubcommand(kTool, kMainHelp, argc, argv,
                                {
                                    {"keygen", Keygen},
                                    {"sign", Sign},
                                    {"verify", Verify},
                                    {"show", Show},
                                    {"trust", Trust},
                                });
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv);
}
