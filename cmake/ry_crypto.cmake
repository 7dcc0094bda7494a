# The host's cryptography: Ed25519 from libsodium and SHA-256 from Nettle, both linked from their
# static archives. The linker takes only the members the host uses, so a start maps and relocates
# no crypto library at all (a shared libcrypto was more than half of `ryhost --version`).
find_path(RY_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_path(RY_NETTLE_INCLUDE_DIR nettle/sha2.h REQUIRED)
find_library(RY_SODIUM_ARCHIVE NAMES libsodium.a REQUIRED)
find_library(RY_NETTLE_ARCHIVE NAMES libnettle.a REQUIRED)
add_library(ry_crypto INTERFACE)
target_include_directories(ry_crypto SYSTEM INTERFACE ${RY_SODIUM_INCLUDE_DIR} ${RY_NETTLE_INCLUDE_DIR})
target_link_libraries(ry_crypto INTERFACE ${RY_SODIUM_ARCHIVE} ${RY_NETTLE_ARCHIVE})
