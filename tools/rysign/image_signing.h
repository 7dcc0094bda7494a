// Signing module images: the bytes of a module file gain (or have replaced) the signature block
// of platform/signed_image.h.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/signed_image.h"

namespace rysign {

// Signs image in memory with private_key: a block of the current version, whose Ed25519
// signature signs the SHA-256 digest of the image. An existing, well-formed block (also one of
// the retired version) is removed first, so re-signing replaces it; a damaged block is refused
// (where the module ends is then unknown), as is anything that is not an ELF image.
bool SignImage(std::vector<uint8_t>* image, EVP_PKEY* private_key, std::string* error);

// Reads a whole file; "-" reads standard input to its end.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Whether bytes start as a module does (an ELF image, signed or not).
bool IsModuleImage(const std::vector<uint8_t>& bytes);

// Checks image's signature against one public key, without a trust store: kValid when its block
// is well formed, names this key and its signature verifies; kUnknownKey when the block names
// another key (*block then holds it); otherwise as ReadSignatureBlock, or kBadSignature.
platform::SignatureCheck VerifyImageWithKey(const std::vector<uint8_t>& image, EVP_PKEY* public_key,
                                            RySignatureBlock* block);

// "bytes after the signature block (N bytes)": what a file of size bytes holds beyond block,
// which ReadSignatureBlock found inside it (kBytesAfterBlock).
std::string BytesAfterBlockText(const RySignatureBlock& block, uint64_t size);

// Replaces the regular file at path with bytes, keeping its mode: a new file in the same folder
// renamed over it, so a reader sees the old file or the new one, never a mix. Refuses a path
// that is a symbolic link.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Reads, signs and replaces one module file.
bool SignFile(const std::string& path, EVP_PKEY* private_key, std::string* error);

}  // namespace rysign
