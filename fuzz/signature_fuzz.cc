// Signed module files as rysign and the signed loader read them. For any bytes:
// - the signature block as ReadSignatureBlock reads it is what a reading of its layout written
//   out here gives (each field at its offset, little-endian), and `rysign show` would print the
//   key id of those bytes;
// - the trust store's verdict (VerifySignedImage with the build's trust folder) is the verdict of
//   rysign's check against the build's public key alone (VerifyImageWithKey);
// - the signed loader refuses what is not a loadable ELF header or not validly signed, with the
//   error it documents, and loads only what verifies;
// - signing the bytes again with the build's key (as `rysign sign` does) works exactly for ELF
//   images with no block or a well-formed one, keeps the module's bytes and verifies.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/signed_image.h"
#include "platform/trusted_files.h"
#include "tools/rysign/image_signing.h"
#include "tools/rysign/key_files.h"

namespace {

using platform::SignatureCheck;

rysign::Key g_public_key;
rysign::Key g_private_key;
std::string g_module_path;
std::u16string g_module_path16;

template <typename T>
T At(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The block's layout read field by field: the last 128 bytes, magic at 120, version at 88, block
// size at 92, signed length at 80, 24 reserved bytes at 96.
SignatureCheck ReferenceRead(const uint8_t* image, size_t size) {
  if (size < 128) return SignatureCheck::kUnsigned;
  const uint8_t* block = image + size - 128;
  if (std::memcmp(block + 120, "RYSIGBLK", 8) != 0) return SignatureCheck::kUnsigned;
  const auto version = At<uint32_t>(block + 88);
  if (version != 1 && version != 2) return SignatureCheck::kDamagedBlock;
  if (At<uint32_t>(block + 92) != 128) return SignatureCheck::kDamagedBlock;
  if (At<uint64_t>(block + 80) != size - 128) return SignatureCheck::kDamagedBlock;
  for (size_t i = 96; i < 120; ++i)
    if (block[i] != 0) return SignatureCheck::kDamagedBlock;
  return version == 2 ? SignatureCheck::kValid : SignatureCheck::kRetiredVersion;
}

// What the loader takes for a module: a 64-bit little-endian shared object for this machine.
bool LoadableElf(const std::vector<uint8_t>& image) {
#if defined(__x86_64__)
  constexpr uint16_t kMachine = 62;
#elif defined(__aarch64__)
  constexpr uint16_t kMachine = 183;
#else
  constexpr uint16_t kMachine = 243;
#endif
  return image.size() >= 64 &&
         std::memcmp(image.data(),
                     "\x7F"
                     "ELF",
                     4) == 0 &&
         image[4] == 2 && image[5] == 1 && At<uint16_t>(image.data() + 16) == 3 &&
         At<uint16_t>(image.data() + 18) == kMachine;
}

void WriteModule(const std::vector<uint8_t>& image) {
  int fd = open(g_module_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  RY_FUZZ_CHECK(fd >= 0);
  size_t done = 0;
  while (done < image.size()) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    RY_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  g_public_key = rysign::LoadPublicKey(RY_FUZZ_PUBLIC_KEY, &error);
  g_private_key = rysign::LoadPrivateKey(RY_FUZZ_PRIVATE_KEY, &error);
  char folder[] = "/tmp/signature_fuzz-XXXXXX";
  if (g_public_key == nullptr || g_private_key == nullptr || mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "signature_fuzz: %s\n", error.c_str());
    std::abort();
  }
  g_module_path = std::string(folder) + "/module.so";
  // The folder goes when the run ends.
  static const std::string made = folder;
  std::atexit([] { std::filesystem::remove_all(made); });
  g_module_path16.assign(g_module_path.begin(), g_module_path.end());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);

  RySignatureBlock block;
  const SignatureCheck read = platform::ReadSignatureBlock(image.data(), image.size(), &block);
  RY_FUZZ_CHECK(read == ReferenceRead(data, size));
  if (read == SignatureCheck::kValid || read == SignatureCheck::kRetiredVersion) {
    RY_FUZZ_CHECK(std::memcmp(&block, data + size - sizeof block, sizeof block) == 0);
  } else {
    static const RySignatureBlock zero{};
    RY_FUZZ_CHECK(std::memcmp(&block, &zero, sizeof block) == 0);
  }

  platform::SignatureReport report;
  const SignatureCheck trusted = platform::VerifySignedImage(
      image.data(), image.size(), RY_FUZZ_TRUST_FOLDER, platform::ExecutableOwner(), &report);
  RySignatureBlock direct_block;
  const SignatureCheck direct =
      rysign::VerifyImageWithKey(image, g_public_key.get(), &direct_block);
  RY_FUZZ_CHECK(trusted == direct);
  if (read == SignatureCheck::kValid)
    RY_FUZZ_CHECK(std::memcmp(&report.block, &block, sizeof block) == 0);

  // The signed loader, from a file of these bytes.
  WriteModule(image);
  platform::SetLastError(0);
  platform::HMODULE module = platform::LoadLibraryExW(g_module_path16.c_str(), nullptr,
                                                      platform::LOAD_LIBRARY_REQUIRE_SIGNED_TARGET);
  const uint32_t load_error = platform::GetLastError();
  if (!LoadableElf(image)) {
    RY_FUZZ_CHECK(module == nullptr && load_error == platform::ERROR_BAD_EXE_FORMAT);
  } else if (trusted != SignatureCheck::kValid) {
    RY_FUZZ_CHECK(module == nullptr && load_error == platform::ERROR_INVALID_IMAGE_HASH);
  }
  if (module != nullptr) RY_FUZZ_CHECK(platform::FreeLibrary(module));

  // Signed again with the build's key.
  std::vector<uint8_t> resigned = image;
  std::string why;
  const bool signable =
      (read == SignatureCheck::kValid || read == SignatureCheck::kRetiredVersion ||
       read == SignatureCheck::kUnsigned);
  const size_t module_size =
      read == SignatureCheck::kUnsigned ? size : size - (signable ? RY_SIGNATURE_BLOCK_SIZE : 0);
  const bool elf = module_size >= 4 && std::memcmp(data,
                                                   "\x7F"
                                                   "ELF",
                                                   4) == 0;
  const bool signed_ok = rysign::SignImage(&resigned, g_private_key.get(), &why);
  RY_FUZZ_CHECK(signed_ok == (signable && elf));
  if (signed_ok) {
    RY_FUZZ_CHECK(resigned.size() == module_size + RY_SIGNATURE_BLOCK_SIZE);
    RY_FUZZ_CHECK(std::memcmp(resigned.data(), data, module_size) == 0);
    RY_FUZZ_CHECK(rysign::VerifyImageWithKey(resigned, g_public_key.get(), &direct_block) ==
                  SignatureCheck::kValid);
  }
  return 0;
}
