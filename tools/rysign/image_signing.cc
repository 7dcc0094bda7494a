#include "tools/rysign/image_signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/signed_image.h"
#include "tools/rysign/key_files.h"

namespace rysign {
namespace {

// Call this straight after the failing call, since a later close or unlink can overwrite errno.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// Reads until read returns 0, so it works for pipes as well as files. After a failure *bytes may
// hold part of the input.
bool ReadStream(int fd, const std::string& name, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Errno(name);
      return false;
    }
    if (n == 0) return true;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
}

}  // namespace

std::string BytesAfterBlockText(const RySignatureBlock& block, uint64_t size) {
  const uint64_t after = size - block.signed_length - RY_SIGNATURE_BLOCK_SIZE;
  return std::string(platform::SignatureCheckName(platform::SignatureCheck::kBytesAfterBlock)) +
         " (" + std::to_string(after) + (after == 1 ? " byte)" : " bytes)");
}

bool SignImage(std::vector<uint8_t>* image, EVP_PKEY* private_key, std::string* error) {
  RySignatureBlock old;
  switch (platform::ReadSignatureBlock(image->data(), image->size(), &old)) {
    case platform::SignatureCheck::kValid:
    case platform::SignatureCheck::kRetiredVersion:
      image->resize(image->size() - RY_SIGNATURE_BLOCK_SIZE);
      break;
    case platform::SignatureCheck::kUnsigned: break;
    case platform::SignatureCheck::kBytesAfterBlock:
      // Signing it all would sign the old block and what follows as if they were the module.
      *error = "has " + BytesAfterBlockText(old, image->size()) +
               "; restore the unsigned module and sign that";
      return false;
    default:
      *error = "has a damaged signature block; restore the unsigned module and sign that";
      return false;
  }
  if (!IsModuleImage(*image)) {
    *error = "is not an ELF image";
    return false;
  }

  uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
  if (!RawPublicKey(private_key, raw)) {
    *error = "the key has no Ed25519 public key";
    return false;
  }
  RySignatureBlock block;
  std::memset(&block, 0, sizeof block);
  platform::KeyIdOfPublicKey(raw, block.key_id);
  block.signed_length = image->size();
  block.version = RY_SIGNATURE_BLOCK_VERSION;
  block.block_size = RY_SIGNATURE_BLOCK_SIZE;
  std::memcpy(block.magic, RY_SIGNATURE_MAGIC, RY_SIGNATURE_MAGIC_SIZE);

  // Ed25519 of the SHA-256 digest of the signed bytes.
  uint8_t digest[RY_SIGNATURE_DIGEST_SIZE];
  platform::DigestOfSignedBytes(image->data(), image->size(), digest);
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  size_t signature_size = sizeof block.signature;
  if (ctx == nullptr ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, private_key) != 1 ||
      EVP_DigestSign(ctx.get(), block.signature, &signature_size, digest, sizeof digest) != 1 ||
      signature_size != sizeof block.signature) {
    *error = "signing failed";
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  image->insert(image->end(), bytes, bytes + sizeof block);
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  if (path == "-") return ReadStream(STDIN_FILENO, "standard input", bytes, error);
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the fstat check then
  // refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Errno(path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    close(fd);
    return false;
  }
  bool ok = ReadStream(fd, path, bytes, error);
  close(fd);
  return ok;
}

bool IsModuleImage(const std::vector<uint8_t>& bytes) {
  // The size is tested first so that memcmp never reads past a file shorter than four bytes.
  return bytes.size() >= sizeof kElfMagic && std::memcmp(bytes.data(), kElfMagic, 4) == 0;
}

platform::SignatureCheck VerifyImageWithKey(const std::vector<uint8_t>& image, EVP_PKEY* public_key,
                                            RySignatureBlock* block) {
  platform::SignatureCheck check = platform::ReadSignatureBlock(image.data(), image.size(), block);
  // Anything but a well-formed current block ends here, a retired version included. The
  // signed_length used below may be relied on only after this check.
  if (check != platform::SignatureCheck::kValid) return check;
  uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
  if (!RawPublicKey(public_key, raw)) return platform::SignatureCheck::kUnknownKey;
  uint8_t id[RY_SIGNATURE_KEY_ID_SIZE];
  platform::KeyIdOfPublicKey(raw, id);
  // Comparing ids first lets a caller tell "signed by another key" from a signature that does not
  // match.
  if (std::memcmp(id, block->key_id, sizeof id) != 0) return platform::SignatureCheck::kUnknownKey;
  uint8_t digest[RY_SIGNATURE_DIGEST_SIZE];
  platform::DigestOfSignedBytes(image.data(), block->signed_length, digest);
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) return platform::SignatureCheck::kOutOfResources;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, public_key) != 1)
    return platform::SignatureCheck::kOutOfResources;
  // Only 1 means success; a mismatch and an OpenSSL error both become kBadSignature.
  return EVP_DigestVerify(ctx.get(), block->signature, sizeof block->signature, digest,
                          sizeof digest) == 1
             ? platform::SignatureCheck::kValid
             : platform::SignatureCheck::kBadSignature;
}

bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  struct stat st;
  // lstat looks at the path itself. With stat a link would go unnoticed, and the rename would
  // replace the link while its target stayed unsigned.
  if (lstat(path.c_str(), &st) != 0) {
    *error = Errno(path);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = path + ": is a symbolic link; sign the file it points to";
    return false;
  }
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string temporary = path + ".rysign-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = Errno(temporary);
    return false;
  }
  // mkstemp creates the file with mode 0600, so the old permission bits are copied over; 0100755 &
  // 07777 gives 0755.
  bool ok = fchmod(fd, st.st_mode & 07777) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && fsync(fd) == 0;
  // Builds the message before close can change errno.
  if (!ok) *error = Errno(temporary);
  if (close(fd) != 0 && ok) {
    *error = Errno(temporary);
    ok = false;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Errno(path);
    ok = false;
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool SignFile(const std::string& path, EVP_PKEY* private_key, std::string* error) {
  std::vector<uint8_t> image;
  if (!ReadFile(path, &image, error)) return false;
  std::string why;
  // SignImage does not know the path, so it is added here; ReadFile and ReplaceFile name it
  // themselves.
  if (!SignImage(&image, private_key, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return ReplaceFile(path, image, error);
}

}  // namespace rysign
