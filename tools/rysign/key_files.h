// Ed25519 key files for rysign: PEM, private keys PKCS#8 with mode 0600, public keys
// SubjectPublicKeyInfo. Private key material is never printed.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/signed_image.h"

namespace rysign {

// Owns one OpenSSL key.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Makes a new key pair and writes it to two new files (an existing file is never overwritten).
// On success *key_id receives the key id in hex; on failure neither file is left behind.
bool GenerateKeyPair(const std::string& private_path, const std::string& public_path,
                     std::string* key_id, std::string* error);

// Reads an Ed25519 private key. Refuses a file that others than its owner may read or write,
// and names a public key given instead ("PATH: is a public key, not a private key"). A path of
// "-" reads standard input (no mode to check then).
Key LoadPrivateKey(const std::string& path, std::string* error);

// Reads an Ed25519 public key; names a private key given instead. "-" reads standard input.
Key LoadPublicKey(const std::string& path, std::string* error);

// Parses PEM text as LoadPrivateKey and LoadPublicKey do; name is what errors call it.
Key ParsePrivateKey(const std::string& text, const std::string& name, std::string* error);
Key ParsePublicKey(const std::string& text, const std::string& name, std::string* error);

// The raw public key and its key id (hex) of a private or public Ed25519 key.
bool RawPublicKey(EVP_PKEY* key, uint8_t raw[RY_SIGNATURE_PUBLIC_KEY_SIZE]);
std::string KeyIdHex(EVP_PKEY* key);
std::string Hex(const uint8_t* bytes, size_t size);

// Writes a public key as PEM to a new file named by its key id in folder (replacing a file of
// that name); *written receives the path.
bool WritePublicKeyInto(EVP_PKEY* key, const std::string& folder, std::string* written,
                        std::string* error);

}  // namespace rysign
