/* The floor of the host's start: a program that checks one Ed25519 signature of a 32-byte digest
 * and dlopens one library, which is the least a host that loads one signed module must do. It
 * uses the host's own cryptography, linked the same way (libsodium, statically). The signature
 * is made at start-up from a fixed seed; only its check is part of the floor, but making it costs
 * far less than a process start. */
#include <dlfcn.h>
#include <sodium.h>

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) return 2;
  unsigned char seed[crypto_sign_ed25519_SEEDBYTES] = {1}, digest[32] = {2};
  unsigned char public_key[crypto_sign_ed25519_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_ed25519_SECRETKEYBYTES];
  unsigned char signature[crypto_sign_ed25519_BYTES];
  if (crypto_sign_ed25519_seed_keypair(public_key, secret_key, seed) != 0 ||
      crypto_sign_ed25519_detached(signature, NULL, digest, sizeof digest, secret_key) != 0)
    return 1;
  int verified =
      crypto_sign_ed25519_verify_detached(signature, digest, sizeof digest, public_key) == 0;
  return verified && dlopen(argv[1], RTLD_NOW) != NULL ? 0 : 1;
}
