# Where `cmake --install` puts things, relative to the prefix. The host, its plugins and its
# system folder live together in one private folder (the host finds them all beside its real
# path); bin/ holds the tools and a relative link to the host, so the tree runs wherever it is
# moved.
set(RY_INSTALL_BIN_DIR bin)
set(RY_INSTALL_PRIVATE_DIR lib/ryhost)
set(RY_INSTALL_INCLUDE_DIR include/ryhost)
set(RY_INSTALL_DATA_DIR share/ryhost)
set(RY_INSTALL_CMAKE_DIR lib/cmake/ryhost)
set(RY_INSTALL_PKGCONFIG_DIR lib/pkgconfig)

# The trust store and the folders above it are believed only when nobody but their owner can
# write them: folders get exact modes whatever the umask of the installing user.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
