/*
 * Gives the module tests their files, keys and signed images, and counters for what the test
 * process holds. Paths to build outputs come from RY_ macros, and the file helpers build on each
 * other: CopyFile reads with ReadBytes and writes with WriteBytes, which sets exact permissions.
 * MakeKey creates a pair, Trust puts its public half into a store, and the signing helpers return
 * signed copies of an image. Most failures in setup throw std::runtime_error, so a test stops
 * there and does not go on with a missing file or a null key.
 */
#include "tests/loader/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/common/utf_codec.h"
#include "platform/signed_image.h"
#include "tools/rysign/image_signing.h"

extern char** environ;

namespace ry::test {

std::string FixturePath(const char* name) {
  return std::string(RY_MODULE_FIXTURE_DIR) + "/" + name;
}
std::string DecoyPrngPath() {
  return FixturePath("decoy/bcryptprimitives.dll");
}
std::string SystemModulePath() {
  return RY_SYSTEM_MODULE;
}
std::string BuildTrustFolder() {
  return RY_BUILD_TRUST_FOLDER;
}
rysign::Key BuildSigningKey() {
  std::string error;
  rysign::Key key = rysign::LoadPrivateKey(RY_BUILD_SIGNING_KEY, &error);
  if (key == nullptr) throw std::runtime_error(error);
  return key;
}
std::string RysignPath() {
  return RY_RYSIGN;
}
std::string ProbePath() {
  return RY_MODULE_PROBE;
}

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/ry-modules-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and pattern
  // holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty input
  // skips it and leaves an empty file.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask and ignored for a file that already exists;
  // this makes it exact in both cases.
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

void CopyFile(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + from);
  // Keeping the permission bits is what leaves a copied program executable.
  WriteBytes(to, ReadBytes(from), static_cast<int>(st.st_mode & 0777));
}

void MakeFolder(const std::string& path) {
  // Missing parents are created as well, but with default permissions; only the last folder gets
  // the exact mode below.
  std::filesystem::create_directories(path);
  // Exactly 0755, whatever the umask: a trust store must not be writable by group or others.
  chmod(path.c_str(), 0755);
}

// Cuts the fixed-size block off the end when one of the current or the retired version is
// recognised; any other image is returned unchanged. No key is involved, so this says nothing
// about who signed it.
std::vector<uint8_t> Unsigned(const std::vector<uint8_t>& image) {
  RySignatureBlock block;
  platform::SignatureCheck check = platform::ReadSignatureBlock(image.data(), image.size(), &block);
  if (check != platform::SignatureCheck::kValid &&
      check != platform::SignatureCheck::kRetiredVersion)
    return image;
  return {image.begin(), image.end() - RY_SIGNATURE_BLOCK_SIZE};
}

TestKey MakeKey(const std::string& folder, const std::string& name) {
  TestKey key;
  key.private_path = folder + "/" + name + ".key";
  key.public_path = folder + "/" + name + ".pub";
  std::string error;
  if (!rysign::GenerateKeyPair(key.private_path, key.public_path, &key.id, &error))
    throw std::runtime_error(error);
  // The key is loaded back from the file just written, so the object in memory and the one on disk
  // are the same key.
  key.key = rysign::LoadPrivateKey(key.private_path, &error);
  if (key.key == nullptr) throw std::runtime_error(error);
  return key;
}

void Trust(const TestKey& key, const std::string& trust_folder) {
  MakeFolder(trust_folder);
  std::string written;
  std::string error;
  if (!rysign::WritePublicKeyInto(key.key.get(), trust_folder, &written, &error))
    throw std::runtime_error(error);
}

std::vector<uint8_t> SignedWith(std::vector<uint8_t> image, EVP_PKEY* key) {
  std::string error;
  if (!rysign::SignImage(&image, key, &error)) throw std::runtime_error(error);
  return image;
}

// The block is appended, not replaced, so the image must not carry one already. The signature
// covers only the image's bytes, not the fields of the block.
std::vector<uint8_t> SignedWithRetiredVersion(std::vector<uint8_t> image, EVP_PKEY* key) {
  RySignatureBlock block{};
  uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
  if (!rysign::RawPublicKey(key, raw)) throw std::runtime_error("no public key");
  platform::KeyIdOfPublicKey(raw, block.key_id);
  block.signed_length = image.size();
  block.version = RY_SIGNATURE_RETIRED_VERSION;
  block.block_size = RY_SIGNATURE_BLOCK_SIZE;
  std::memcpy(block.magic, RY_SIGNATURE_MAGIC, RY_SIGNATURE_MAGIC_SIZE);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = sizeof block.signature;
  // Ed25519 signs in one call and takes no separate digest, hence the null digest argument.
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, block.signature, &size, image.data(), image.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("signing failed");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  image.insert(image.end(), bytes, bytes + sizeof block);
  return image;
}

std::u16string Wide(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // The first pass has no output buffer and only measures; the second fills a string of that size.
  // A two-byte "é", for example, needs one unit.
  platform::utf::Result size = platform::utf::Utf8ToUtf16(bytes, text.size(), nullptr, 0, false);
  std::u16string wide(size.units, u'\0');
  platform::utf::Utf8ToUtf16(bytes, text.size(), wide.data(), wide.size(), false);
  return wide;
}

// Counts lines of the maps file, and one module can take several, so compare counts taken before
// and after, not with a number of modules.
int SealedCopyMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line))
    if (line.find("memfd:ry-module") != std::string::npos) ++count;
  return count;
}

// The listing opens a descriptor of its own that is counted too, so only differences between two
// calls are meaningful.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace ry::test
