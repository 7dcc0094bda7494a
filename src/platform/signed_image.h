/* Signed images: the signature block appended to a module file, shared by the platform loader
 * and the rysign tool.
 *
 * A signed image is the module file followed by one RySignatureBlock of RY_SIGNATURE_BLOCK_SIZE
 * bytes, the last bytes of the file. The block holds an Ed25519 signature of the SHA-256 digest of
 * every byte before it (the whole unsigned file) and the id of the signing key. Integers are
 * little-endian. Version 1 blocks signed the bytes themselves; they are recognised, to say so,
 * and refused.
 *
 * Key id: the first 16 bytes of the SHA-256 digest of the key's raw 32-byte Ed25519 public key.
 * Trust store: a folder holding one PEM public key (SubjectPublicKeyInfo) per trusted key, in a
 * file named by the key id in 32 lowercase hex digits followed by ".pub". The folder and the key
 * file are believed only as trusted_files.h says.
 *
 * Every field is checked: the magic, the version, the block size, the signed length (which must
 * be the file size less the block) and the reserved bytes (which must be zero). The signature
 * does not cover the block; a changed key id selects another key and fails verification. */
#ifndef RY_PLATFORM_SIGNED_IMAGE_H_
#define RY_PLATFORM_SIGNED_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include "plugin-api/ry_assert.h"

#define RY_SIGNATURE_BLOCK_SIZE 128u
#define RY_SIGNATURE_BLOCK_VERSION 2u
/* Ed25519 over the signed bytes themselves: no longer accepted. */
#define RY_SIGNATURE_RETIRED_VERSION 1u
#define RY_SIGNATURE_DIGEST_SIZE 32u
#define RY_SIGNATURE_SIZE 64u
#define RY_SIGNATURE_KEY_ID_SIZE 16u
#define RY_SIGNATURE_PUBLIC_KEY_SIZE 32u
#define RY_SIGNATURE_RESERVED_SIZE 24u
#define RY_SIGNATURE_MAGIC_SIZE 8u
/* The 8 bytes that end every signed image. */
#define RY_SIGNATURE_MAGIC "RYSIGBLK"

typedef struct RySignatureBlock {
  uint8_t signature[RY_SIGNATURE_SIZE];         /* Ed25519 of SHA-256 of [0, signed_length) */
  uint8_t key_id[RY_SIGNATURE_KEY_ID_SIZE];     /* names the trust store's key */
  uint64_t signed_length;                       /* file size - RY_SIGNATURE_BLOCK_SIZE */
  uint32_t version;                             /* RY_SIGNATURE_BLOCK_VERSION */
  uint32_t block_size;                          /* RY_SIGNATURE_BLOCK_SIZE */
  uint8_t reserved[RY_SIGNATURE_RESERVED_SIZE]; /* zero */
  uint8_t magic[RY_SIGNATURE_MAGIC_SIZE];       /* RY_SIGNATURE_MAGIC, without its terminator */
} RySignatureBlock;

RY_STATIC_ASSERT(sizeof(RySignatureBlock) == RY_SIGNATURE_BLOCK_SIZE, "block size");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, signature) == 0, "signature offset");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, key_id) == 64, "key id offset");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, signed_length) == 80, "signed length offset");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, version) == 88, "version offset");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, block_size) == 92, "block size offset");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, reserved) == 96, "reserved offset");
RY_STATIC_ASSERT(offsetof(RySignatureBlock, magic) == 120, "magic offset");
RY_STATIC_ASSERT(sizeof(RY_SIGNATURE_MAGIC) == RY_SIGNATURE_MAGIC_SIZE + 1, "magic length");

#ifdef __cplusplus

#include "platform/trusted_files.h"

namespace platform {

// Outcome of checking an image's signature; every value but kValid refuses the image.
enum class SignatureCheck : uint32_t {
  kValid,
  kUnsigned,         // too short for a block, or no magic at the end
  kDamagedBlock,     // the magic is there but another field is wrong
  kUnknownKey,       // no usable trust-store key for the block's key id
  kBadSignature,     // the signature does not verify with the trusted key
  kOutOfResources,   // the check itself could not run (memory)
  kRetiredVersion,   // a well-formed block of RY_SIGNATURE_RETIRED_VERSION: sign the module again
  kUntrustedStore,   // the trust folder or the key file is not trusted (trusted_files.h)
  kBytesAfterBlock,  // a well-formed block, followed by bytes it does not sign
};

// A short English name of a result ("valid", "unsigned", ...), for tools and messages.
const char* SignatureCheckName(SignatureCheck check);

// Reads and checks the block that ends image (size bytes). kValid means every field of the block
// is well formed (not that the signature verifies); *block then holds it. kRetiredVersion means
// a well-formed block of the retired version; *block holds it too, so that a tool can replace it.
// kBytesAfterBlock means that the image does not end with a block but holds a well-formed one
// (either version) whose signed length is its own offset, followed by size - signed_length -
// RY_SIGNATURE_BLOCK_SIZE bytes outside the signed range; *block holds it. Otherwise *block is
// zeroed. Pure function of its input; any thread.
SignatureCheck ReadSignatureBlock(const uint8_t* image, uint64_t size, RySignatureBlock* block);

// The SHA-256 digest of the signed bytes: what a version-2 signature signs.
void DigestOfSignedBytes(const uint8_t* image, uint64_t signed_length,
                         uint8_t digest[RY_SIGNATURE_DIGEST_SIZE]);

// The same digest of signed bytes given in pieces, for a reader that hashes while it copies.
class SignedBytesDigest {
 public:
  SignedBytesDigest();
  void Add(const uint8_t* bytes, size_t size);
  void Finish(uint8_t digest[RY_SIGNATURE_DIGEST_SIZE]);  // once; then the object is spent

 private:
  alignas(8) uint8_t state_[128];
};

// The key id of a raw Ed25519 public key.
void KeyIdOfPublicKey(const uint8_t public_key[RY_SIGNATURE_PUBLIC_KEY_SIZE],
                      uint8_t key_id[RY_SIGNATURE_KEY_ID_SIZE]);

// The trust-store file name of a key id: 32 lowercase hex digits and ".pub", NUL-terminated.
inline constexpr size_t kTrustFileNameSize = 2 * RY_SIGNATURE_KEY_ID_SIZE + 5;
void TrustFileNameOf(const uint8_t key_id[RY_SIGNATURE_KEY_ID_SIZE], char name[kTrustFileNameSize]);

// What VerifySignedImage saw, beside its result.
struct SignatureReport {
  RySignatureBlock block;                    // as ReadSignatureBlock gives it
  uint8_t digest[RY_SIGNATURE_DIGEST_SIZE];  // of the signed bytes, when the check got to the
                                             // signature; zero otherwise
  TrustRefusal refusal;                      // with kUntrustedStore: why
  bool refused_key_file;                     // with kUntrustedStore: the key file, not the folder
};

// Checks the block of image and verifies its signature with the key of the trust store in
// trust_folder (a UTF-8 path), whose folder and key file must be trusted for owner (root or
// owner, trusted_files.h). The trust file must hold an Ed25519 public key whose own key id is
// the block's. The store is looked at before the image is hashed. report may be null. Reads
// only the folder and the one trust file the block names; any thread.
SignatureCheck VerifySignedImage(const uint8_t* image, uint64_t size, const char* trust_folder,
                                 uint32_t owner, SignatureReport* report);

// VerifySignedImage for a caller that hashed the signed bytes as it read them: digest, when not
// null, is DigestOfSignedBytes of image's first size - RY_SIGNATURE_BLOCK_SIZE bytes, and the
// image is then only read for its block. A null digest hashes the image as VerifySignedImage does.
SignatureCheck VerifySignedImageWithDigest(const uint8_t* image, uint64_t size,
                                           const uint8_t* digest, const char* trust_folder,
                                           uint32_t owner, SignatureReport* report);

}  // namespace platform

#endif /* __cplusplus */

#endif /* RY_PLATFORM_SIGNED_IMAGE_H_ */
