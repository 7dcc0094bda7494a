// rysign: makes Ed25519 key pairs, signs module files, checks and shows their signatures.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/signed_image.h"
#include "tools/rysign/image_signing.h"
#include "tools/rysign/key_files.h"

namespace {

constexpr char kUsage[] =
    "usage: rysign COMMAND [ARGUMENTS]\n"
    "\n"
    "  keygen PRIVATE PUBLIC            make an Ed25519 key pair: PRIVATE (mode 0600) and PUBLIC;\n"
    "                                   prints the key id. Existing files are not overwritten.\n"
    "  sign --key PRIVATE MODULE...     sign each module in place; an old signature is replaced\n"
    "  verify --trust FOLDER MODULE...  check each module against the trust store FOLDER, which\n"
    "                                   must be trusted as the loader's is (owned by root or by\n"
    "                                   rysign's owner, not writable by group or others, no\n"
    "                                   symbolic links)\n"
    "  show MODULE...                   print the key id of each module's signature, or "
    "\"unsigned\"\n"
    "  trust --trust FOLDER PUBLIC...   put each public key into the trust store FOLDER, named by\n"
    "                                   its key id\n"
    "  --help                           show this text\n"
    "\n"
    "Exit status: 0 when every module or key was handled, 1 when one failed, 2 for a usage "
    "error.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "rysign: %s\n\n%s", problem, kUsage);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "rysign: %s\n", message.c_str());
  return 1;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits "--option VALUE FILE..." into value and files.
bool OptionThenFiles(const std::vector<std::string>& args, const char* option, std::string* value,
                     std::vector<std::string>* files) {
  if (args.size() < 3 || args[0] != option) return false;
  *value = args[1];
  files->assign(args.begin() + 2, args.end());
  return true;
}

int Keygen(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("keygen takes PRIVATE and PUBLIC");
  std::string id;
  std::string error;
  if (!rysign::GenerateKeyPair(args[0], args[1], &id, &error)) return Fail(error);
  std::printf("key id %s\n", id.c_str());
  return 0;
}

int Sign(const std::vector<std::string>& args) {
  std::string key_path;
  std::vector<std::string> modules;
  if (!OptionThenFiles(args, "--key", &key_path, &modules))
    return Usage("sign takes --key PRIVATE and at least one module");
  std::string error;
  rysign::Key key = rysign::LoadPrivateKey(key_path, &error);
  if (key == nullptr) return Fail(error);
  int status = 0;
  for (const std::string& module : modules) {
    if (!rysign::SignFile(module, key.get(), &error)) status = Fail(error);
  }
  return status;
}

int Verify(const std::vector<std::string>& args) {
  std::string folder;
  std::vector<std::string> modules;
  if (!OptionThenFiles(args, "--trust", &folder, &modules))
    return Usage("verify takes --trust FOLDER and at least one module");
  if (!IsFolder(folder)) return Fail(folder + ": not a folder");
  int status = 0;
  for (const std::string& module : modules) {
    std::vector<uint8_t> image;
    std::string error;
    if (!rysign::ReadFile(module, &image, &error)) {
      status = Fail(error);
      continue;
    }
    platform::SignatureReport report;
    platform::SignatureCheck check = platform::VerifySignedImage(
        image.data(), image.size(), folder.c_str(), platform::ExecutableOwner(), &report);
    if (check == platform::SignatureCheck::kValid) {
      std::printf("%s: valid, key %s\n", module.c_str(),
                  rysign::Hex(report.block.key_id, sizeof report.block.key_id).c_str());
      std::fflush(stdout);
    } else if (check == platform::SignatureCheck::kUntrustedStore) {
      std::string entry = folder;
      if (report.refused_key_file) {
        char name[platform::kTrustFileNameSize];
        platform::TrustFileNameOf(report.block.key_id, name);
        entry += std::string("/") + name;
      }
      status = Fail(module + ": " + platform::SignatureCheckName(check) + ": " + entry + " " +
                    platform::TrustRefusalName(report.refusal));
    } else {
      status = Fail(module + ": " + platform::SignatureCheckName(check));
    }
  }
  return status;
}

int Show(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("show takes at least one module");
  int status = 0;
  for (const std::string& module : args) {
    std::vector<uint8_t> image;
    std::string error;
    if (!rysign::ReadFile(module, &image, &error)) {
      status = Fail(error);
      continue;
    }
    RySignatureBlock block;
    platform::SignatureCheck check =
        platform::ReadSignatureBlock(image.data(), image.size(), &block);
    std::string what;
    if (check == platform::SignatureCheck::kValid) {
      what = rysign::Hex(block.key_id, sizeof block.key_id);
    } else if (check == platform::SignatureCheck::kRetiredVersion) {
      status = Fail(module + ": key " + rysign::Hex(block.key_id, sizeof block.key_id) + ", " +
                    platform::SignatureCheckName(check));
      continue;
    } else if (check == platform::SignatureCheck::kUnsigned) {
      what = "unsigned";
    } else {
      status = Fail(module + ": " + platform::SignatureCheckName(check));
      continue;
    }
    if (args.size() == 1)
      std::printf("%s\n", what.c_str());
    else
      std::printf("%s: %s\n", module.c_str(), what.c_str());
  }
  return status;
}

int Trust(const std::vector<std::string>& args) {
  std::string folder;
  std::vector<std::string> keys;
  if (!OptionThenFiles(args, "--trust", &folder, &keys))
    return Usage("trust takes --trust FOLDER and at least one public key");
  if (!IsFolder(folder)) return Fail(folder + ": not a folder");
  int status = 0;
  for (const std::string& path : keys) {
    std::string error;
    rysign::Key key = rysign::LoadPublicKey(path, &error);
    std::string written;
    if (key == nullptr || !rysign::WritePublicKeyInto(key.get(), folder, &written, &error)) {
      status = Fail(error);
      continue;
    }
    std::printf("%s\n", written.c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "keygen") return Keygen(args);
  if (command == "sign") return Sign(args);
  if (command == "verify") return Verify(args);
  if (command == "show") return Show(args);
  if (command == "trust") return Trust(args);
  return Usage(("unknown command \"" + command + "\"").c_str());
}
