#!/usr/bin/env bash
# Lays out the libraries an aarch64 Linux build links against and runs with, taken from Debian's
# arm64 packages, in SYSROOT. apt runs with a configuration of its own below SYSROOT (its own
# package lists, cache and empty status), so the machine's packages and its list of architectures
# are never changed. Does nothing when SYSROOT already holds this list of packages.
#   aarch64-sysroot.sh SYSROOT
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: aarch64-sysroot.sh SYSROOT" >&2
  exit 2
fi
sysroot=$1

# The C and C++ runtimes the programs run with under qemu, and the libraries the project uses
# (libsodium and Nettle for their static archives).
packages=(libc6 libgcc-s1 libstdc++6 zlib1g libssl3 libssl-dev libicu72 libicu-dev libgtest-dev
          libgmock-dev libbenchmark1debian libbenchmark-dev libsodium23 libsodium-dev libnettle8
          nettle-dev)

stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

apt_dir="$sysroot.apt"
rm -rf "$sysroot" "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
: > "$apt_dir/status"
apt_options=(-q -o APT::Architecture=arm64 -o APT::Architectures::=arm64
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
             -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
             -o "APT::Sandbox::User=$(id -un)")
echo "aarch64-sysroot: fetching the arm64 package lists" >&2
apt-get "${apt_options[@]}" update >/dev/null
echo "aarch64-sysroot: fetching ${packages[*]}" >&2
(cd "$apt_dir/debs" && apt-get "${apt_options[@]}" download "${packages[@]}" >/dev/null)
mkdir -p "$sysroot"
for deb in "$apt_dir/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
rm -rf "$apt_dir"
printf '%s' "${packages[*]}" > "$stamp"
