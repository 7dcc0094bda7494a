/* The floor of the host's start: a program that loads the crypto library, checks one Ed25519
 * signature of a 32-byte digest and dlopens one library, which is the least a host that loads
 * one signed module must do. The key pair and signature are made at start-up from fixed bytes;
 * only their check is part of the floor, but making them costs far less than the library's
 * loading and initialisation. The library starts as it does for any program, reading its
 * configuration file and error texts and cleaning up at exit; ryhost starts it without those
 * (platform/posix/signed_image_posix.cc), so part of ryhost's margin over this floor is that. */
#include <dlfcn.h>
#include <openssl/evp.h>
#include <stddef.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  unsigned char seed[32] = {1}, digest[32] = {2}, signature[64], public_key[32];
  size_t signature_length = sizeof signature, public_length = sizeof public_key;
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, NULL, seed, sizeof seed);
  if (key == NULL || EVP_PKEY_get_raw_public_key(key, public_key, &public_length) != 1) return 1;
  EVP_MD_CTX* signer = EVP_MD_CTX_new();
  if (EVP_DigestSignInit(signer, NULL, NULL, NULL, key) != 1 ||
      EVP_DigestSign(signer, signature, &signature_length, digest, sizeof digest) != 1)
    return 1;
  EVP_MD_CTX_free(signer);
  EVP_PKEY_free(key);

  EVP_PKEY* trusted = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, NULL, public_key, public_length);
  EVP_MD_CTX* verifier = EVP_MD_CTX_new();
  int verified = EVP_DigestVerifyInit(verifier, NULL, NULL, NULL, trusted) == 1 &&
                 EVP_DigestVerify(verifier, signature, signature_length, digest, sizeof digest) == 1;
  EVP_MD_CTX_free(verifier);
  EVP_PKEY_free(trusted);
  return verified && dlopen(argv[1], RTLD_NOW) != NULL ? 0 : 1;
}
