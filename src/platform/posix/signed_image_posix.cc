// Signed images on POSIX: the signature block, key ids and verification: SHA-256 of the signed
// bytes with Nettle (which picks the CPU's SHA instructions where it has them), Ed25519 of that
// digest with libsodium. Both are linked statically, of what is used only: a shared crypto
// library's loading and relocation would be the larger part of the host's start.
//
// Needs no other platform service but trusted_files_posix.cc, so that the configure-time key
// generator can be built from the two alone.

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/signed_image.h"

namespace platform {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the block's integers are read in place as little-endian");

// A trust file is a PEM public key: a few hundred bytes at most.
constexpr size_t kMaxTrustFileSize = 16 * 1024;

static_assert(SHA256_DIGEST_SIZE == RY_SIGNATURE_DIGEST_SIZE);
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == RY_SIGNATURE_PUBLIC_KEY_SIZE);
static_assert(crypto_sign_ed25519_BYTES == RY_SIGNATURE_SIZE);

void Sha256(const uint8_t* bytes, size_t size, uint8_t digest[SHA256_DIGEST_SIZE]) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, size, bytes);
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
}

// libsodium wants its start before any other call; it only reads the CPU's features and checks
// its random source, once.
bool StartSodium() {
  static const bool started = sodium_init() >= 0;
  return started;
}

bool AllZero(const uint8_t* bytes, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= bytes[i];
  return any == 0;
}

// Reads the whole small regular file fd (closing it). False when too large or unreadable.
bool ReadSmallFile(int fd, std::string* contents) {
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= kMaxTrustFileSize;
  if (ok) {
    contents->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < contents->size()) {
      ssize_t n = read(fd, contents->data() + done, contents->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    contents->resize(done);
  }
  close(fd);
  return ok;
}

// The DER of an Ed25519 SubjectPublicKeyInfo: this fixed prefix, then the 32-byte key.
constexpr uint8_t kEd25519SpkiPrefix[] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                          0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads the raw key of a PEM Ed25519 public key: one "PUBLIC KEY" block, nothing but white space
// around it. The format is fixed, so it is read directly: the general decoder costs several
// times the signature check.
bool ParseEd25519PublicKey(std::string_view pem, uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE]) {
  while (!pem.empty() && IsSpace(pem.front())) pem.remove_prefix(1);
  while (!pem.empty() && IsSpace(pem.back())) pem.remove_suffix(1);
  if (pem.size() < kPemBegin.size() + kPemEnd.size() || !pem.starts_with(kPemBegin) ||
      !pem.ends_with(kPemEnd))
    return false;
  pem = pem.substr(kPemBegin.size(), pem.size() - kPemBegin.size() - kPemEnd.size());
  std::string base64;
  for (char c : pem) {
    if (!IsSpace(c)) base64.push_back(c);
  }
  constexpr size_t kDerSize = sizeof kEd25519SpkiPrefix + RY_SIGNATURE_PUBLIC_KEY_SIZE;  // 44
  // 44 bytes are 60 base64 characters, the last one padding.
  if (base64.size() != 60 || base64[59] != '=' || base64[58] == '=') return false;
  uint8_t der[kDerSize];
  size_t der_size = 0;
  if (sodium_base642bin(der, sizeof der, base64.data(), base64.size(), nullptr, &der_size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      der_size != kDerSize)
    return false;
  if (std::memcmp(der, kEd25519SpkiPrefix, sizeof kEd25519SpkiPrefix) != 0) return false;
  std::memcpy(raw, der + sizeof kEd25519SpkiPrefix, kDerSize - sizeof kEd25519SpkiPrefix);
  return true;
}

// Every field but the magic as a block at offset in an image has it.
bool IsWellFormedAt(const RySignatureBlock& block, uint64_t offset) {
  return (block.version == RY_SIGNATURE_BLOCK_VERSION ||
          block.version == RY_SIGNATURE_RETIRED_VERSION) &&
         block.block_size == RY_SIGNATURE_BLOCK_SIZE && block.signed_length == offset &&
         AllZero(block.reserved, sizeof block.reserved);
}

// The last well-formed block inside an image that does not end with one: what a signed module
// with bytes appended to it holds. Looked for only once the image has been refused.
bool FindBlockBeforeTheEnd(const uint8_t* image, uint64_t size, RySignatureBlock* found) {
  constexpr uint64_t kMagicOffset = RY_SIGNATURE_BLOCK_SIZE - RY_SIGNATURE_MAGIC_SIZE;
  for (uint64_t end = size - 1; end >= RY_SIGNATURE_BLOCK_SIZE; --end) {
    const uint8_t* magic = image + end - RY_SIGNATURE_MAGIC_SIZE;
    if (magic[0] != RY_SIGNATURE_MAGIC[0] ||
        std::memcmp(magic, RY_SIGNATURE_MAGIC, RY_SIGNATURE_MAGIC_SIZE) != 0)
      continue;
    RySignatureBlock candidate;
    std::memcpy(&candidate, magic - kMagicOffset, sizeof candidate);
    if (IsWellFormedAt(candidate, end - RY_SIGNATURE_BLOCK_SIZE)) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* SignatureCheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid: return "valid";
    case SignatureCheck::kUnsigned: return "unsigned";
    case SignatureCheck::kDamagedBlock: return "damaged signature block";
    case SignatureCheck::kUnknownKey: return "key not trusted";
    case SignatureCheck::kBadSignature: return "bad signature";
    case SignatureCheck::kOutOfResources: return "out of resources";
    case SignatureCheck::kRetiredVersion:
      return "signature block of version 1, which is no longer accepted; sign the module again";
    case SignatureCheck::kUntrustedStore: return "trust store not trusted";
    case SignatureCheck::kBytesAfterBlock: return "bytes after the signature block";
  }
  return "unknown result";
}

SignatureCheck ReadSignatureBlock(const uint8_t* image, uint64_t size, RySignatureBlock* block) {
  std::memset(block, 0, sizeof *block);
  if (image == nullptr || size < RY_SIGNATURE_BLOCK_SIZE) return SignatureCheck::kUnsigned;
  RySignatureBlock candidate;
  std::memcpy(&candidate, image + (size - RY_SIGNATURE_BLOCK_SIZE), sizeof candidate);
  if (std::memcmp(candidate.magic, RY_SIGNATURE_MAGIC, RY_SIGNATURE_MAGIC_SIZE) != 0) {
    if (FindBlockBeforeTheEnd(image, size, &candidate)) {
      *block = candidate;
      return SignatureCheck::kBytesAfterBlock;
    }
    return SignatureCheck::kUnsigned;
  }
  if (!IsWellFormedAt(candidate, size - RY_SIGNATURE_BLOCK_SIZE))
    return SignatureCheck::kDamagedBlock;
  *block = candidate;
  return candidate.version == RY_SIGNATURE_BLOCK_VERSION ? SignatureCheck::kValid
                                                         : SignatureCheck::kRetiredVersion;
}

void DigestOfSignedBytes(const uint8_t* image, uint64_t signed_length,
                         uint8_t digest[RY_SIGNATURE_DIGEST_SIZE]) {
  Sha256(image, static_cast<size_t>(signed_length), digest);
}

void KeyIdOfPublicKey(const uint8_t public_key[RY_SIGNATURE_PUBLIC_KEY_SIZE],
                      uint8_t key_id[RY_SIGNATURE_KEY_ID_SIZE]) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  Sha256(public_key, RY_SIGNATURE_PUBLIC_KEY_SIZE, digest);
  std::memcpy(key_id, digest, RY_SIGNATURE_KEY_ID_SIZE);
}

void TrustFileNameOf(const uint8_t key_id[RY_SIGNATURE_KEY_ID_SIZE],
                     char name[kTrustFileNameSize]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < RY_SIGNATURE_KEY_ID_SIZE; ++i) {
    name[2 * i] = kHex[key_id[i] >> 4];
    name[2 * i + 1] = kHex[key_id[i] & 0xF];
  }
  std::memcpy(name + 2 * RY_SIGNATURE_KEY_ID_SIZE, ".pub", 5);
}

SignedBytesDigest::SignedBytesDigest() {
  static_assert(sizeof(sha256_ctx) <= sizeof state_ &&
                alignof(sha256_ctx) <= alignof(SignedBytesDigest));
  sha256_init(reinterpret_cast<sha256_ctx*>(state_));
}

void SignedBytesDigest::Add(const uint8_t* bytes, size_t size) {
  sha256_update(reinterpret_cast<sha256_ctx*>(state_), size, bytes);
}

void SignedBytesDigest::Finish(uint8_t digest[RY_SIGNATURE_DIGEST_SIZE]) {
  sha256_digest(reinterpret_cast<sha256_ctx*>(state_), RY_SIGNATURE_DIGEST_SIZE, digest);
}

SignatureCheck VerifySignedImage(const uint8_t* image, uint64_t size, const char* trust_folder,
                                 uint32_t owner, SignatureReport* report) {
  return VerifySignedImageWithDigest(image, size, nullptr, trust_folder, owner, report);
}

SignatureCheck VerifySignedImageWithDigest(const uint8_t* image, uint64_t size,
                                           const uint8_t* digest, const char* trust_folder,
                                           uint32_t owner, SignatureReport* report) {
  SignatureReport local;
  SignatureReport& out = report != nullptr ? *report : local;
  std::memset(&out, 0, sizeof out);
  SignatureCheck check = ReadSignatureBlock(image, size, &out.block);
  if (check != SignatureCheck::kValid) return check;
  if (trust_folder == nullptr) return SignatureCheck::kUnknownKey;
  const RySignatureBlock& block = out.block;

  int folder = OpenTrustedFolder(trust_folder, owner, &out.refusal);
  if (folder < 0)
    return out.refusal != TrustRefusal::kNone ? SignatureCheck::kUntrustedStore
                                              : SignatureCheck::kUnknownKey;
  char name[kTrustFileNameSize];
  TrustFileNameOf(block.key_id, name);
  int file = OpenTrustedFileAt(folder, name, owner, &out.refusal);
  close(folder);
  if (file < 0) {
    out.refused_key_file = out.refusal != TrustRefusal::kNone;
    return out.refused_key_file ? SignatureCheck::kUntrustedStore : SignatureCheck::kUnknownKey;
  }
  std::string pem;
  if (!ReadSmallFile(file, &pem)) return SignatureCheck::kUnknownKey;
  // The file must hold the key its name says: a misnamed key vouches for nothing.
  uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE];
  uint8_t id[RY_SIGNATURE_KEY_ID_SIZE];
  if (!ParseEd25519PublicKey(pem, raw)) return SignatureCheck::kUnknownKey;
  KeyIdOfPublicKey(raw, id);
  if (std::memcmp(id, block.key_id, sizeof id) != 0) return SignatureCheck::kUnknownKey;
  if (!StartSodium()) return SignatureCheck::kOutOfResources;
  if (digest != nullptr)
    std::memcpy(out.digest, digest, sizeof out.digest);
  else
    DigestOfSignedBytes(image, block.signed_length, out.digest);
  // Ed25519 of the digest as the message; 0 means valid.
  int verified =
      crypto_sign_ed25519_verify_detached(block.signature, out.digest, sizeof out.digest, raw);
  return verified == 0 ? SignatureCheck::kValid : SignatureCheck::kBadSignature;
}

}  // namespace platform
