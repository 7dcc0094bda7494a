// The trust store's key files. The input is the text of the key file that names the build's key
// in a trust folder of this process, and a small module signed with that key is verified
// against the folder: the result is valid or "key not trusted", nothing else, and valid only for
// a text whose body OpenSSL's own readers take for exactly the build's public key. rysign's
// readers of public and private key files take the same text without fault.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/signed_image.h"
#include "platform/trusted_files.h"
#include "tools/rysign/image_signing.h"
#include "tools/rysign/key_files.h"

namespace {

using platform::SignatureCheck;

std::string g_folder;
std::string g_key_file;
std::vector<uint8_t> g_image;
uint8_t g_raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];

void WriteKeyFile(const uint8_t* data, size_t size) {
  int fd = open(g_key_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RY_FUZZ_CHECK(fd >= 0);
  RY_FUZZ_CHECK(fchmod(fd, 0644) == 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    RY_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  rysign::Key private_key = rysign::LoadPrivateKey(RY_FUZZ_PRIVATE_KEY, &error);
  char folder[] = "/tmp/trust_key_fuzz-XXXXXX";
  if (private_key == nullptr || mkdtemp(folder) == nullptr || chmod(folder, 0755) != 0) {
    std::fprintf(stderr, "trust_key_fuzz: %s\n", error.c_str());
    std::abort();
  }
  g_folder = folder;
  // The folder goes when the run ends.
  std::atexit([] { std::filesystem::remove_all(g_folder); });
  // A module of an ELF header's size, signed as rysign signs.
  g_image.assign(64, 0);
  std::memcpy(g_image.data(),
              "\x7F"
              "ELF",
              4);
  if (!rysign::SignImage(&g_image, private_key.get(), &error) ||
      !rysign::RawPublicKey(private_key.get(), g_raw)) {
    std::fprintf(stderr, "trust_key_fuzz: signing failed: %s\n", error.c_str());
    std::abort();
  }
  uint8_t id[RY_SIGNATURE_KEY_ID_SIZE];
  platform::KeyIdOfPublicKey(g_raw, id);
  char name[platform::kTrustFileNameSize];
  platform::TrustFileNameOf(id, name);
  g_key_file = g_folder + "/" + name;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteKeyFile(data, size);
  const SignatureCheck check = platform::VerifySignedImage(
      g_image.data(), g_image.size(), g_folder.c_str(), platform::ExecutableOwner(), nullptr);
  RY_FUZZ_CHECK(check == SignatureCheck::kValid || check == SignatureCheck::kUnknownKey);

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  rysign::Key public_key = rysign::ParsePublicKey(text, "key", &error);
  RY_FUZZ_CHECK((public_key == nullptr) != error.empty());
  // The trust store reads its one format directly and allows white space where OpenSSL's PEM
  // reader does not (around the block, inside the lines): where it finds the build's key, the
  // body's bytes, read by OpenSSL's own base64 and SubjectPublicKeyInfo readers, are that key;
  // and where OpenSSL's PEM reader also takes the text, it finds the same key.
  if (check == SignatureCheck::kValid) {
    const std::string_view begin = "-----BEGIN PUBLIC KEY-----";
    const std::string_view end = "-----END PUBLIC KEY-----";
    const size_t from = text.find(begin);
    const size_t to = text.rfind(end);
    RY_FUZZ_CHECK(from != std::string::npos && to != std::string::npos && to > from);
    std::string base64;
    for (char c : text.substr(from + begin.size(), to - from - begin.size()))
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') base64.push_back(c);
    uint8_t der[64];
    RY_FUZZ_CHECK(base64.size() == 60 &&
                  EVP_DecodeBlock(der, reinterpret_cast<const unsigned char*>(base64.data()), 60) ==
                      45);
    const unsigned char* cursor = der;
    rysign::Key decoded(d2i_PUBKEY(nullptr, &cursor, 44));
    uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
    RY_FUZZ_CHECK(decoded != nullptr && rysign::RawPublicKey(decoded.get(), raw));
    RY_FUZZ_CHECK(std::memcmp(raw, g_raw, sizeof raw) == 0);
    if (public_key != nullptr) {
      RY_FUZZ_CHECK(rysign::RawPublicKey(public_key.get(), raw));
      RY_FUZZ_CHECK(std::memcmp(raw, g_raw, sizeof raw) == 0);
    }
  }
  error.clear();
  rysign::Key private_key = rysign::ParsePrivateKey(text, "key", &error);
  RY_FUZZ_CHECK((private_key == nullptr) != error.empty());
  if (private_key != nullptr) {
    uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
    RY_FUZZ_CHECK(rysign::RawPublicKey(private_key.get(), raw));
  }
  return 0;
}
