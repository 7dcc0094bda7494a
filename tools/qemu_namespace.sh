#!/usr/bin/env bash
# Runs COMMAND in a user and mount namespace of its own in which the kernel starts aarch64 Linux
# programs through qemu-user: a private binfmt_misc holds the only registration, so every program
# an aarch64 test starts (ryhost, rytrace, rysign, fixtures, death tests re-running their binary)
# runs too, and nothing changes outside the namespace. Every user and group id is mapped to itself,
# so a test run by root can still give files to other users. Needs Linux 6.7 or later (binfmt_misc
# in a user namespace).
#   qemu_namespace.sh SYSROOT COMMAND [ARG...]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: qemu_namespace.sh SYSROOT COMMAND [ARG...]" >&2
  exit 2
fi
sysroot=$1
shift

qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if [ -z "$qemu" ]; then
  echo "qemu_namespace: qemu-aarch64 not found (Debian's qemu-user)" >&2
  exit 1
fi
read -r major minor _ < <(uname -r | tr '.-' '  ')
if [ "$major" -lt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -lt 7 ]; }; then
  echo "qemu_namespace: Linux $(uname -r) has no binfmt_misc in a user namespace (6.7 or later)" >&2
  exit 1
fi

# The ELF header of an aarch64 executable or shared object (class 64, little-endian, machine 183),
# and the mask that keeps the fields that say so.
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# F: the kernel opens qemu now, so it is found whatever the namespace's programs see later.
registration=":ry-qemu-aarch64:M::$magic:$mask:$qemu:F"

# The child waits on a pipe until its id maps are written, then mounts and registers.
fifo=$(mktemp -u "${TMPDIR:-/tmp}/ry-qemu-ns-XXXXXX")
mkfifo -m 600 "$fifo"
trap 'rm -f "$fifo"' EXIT
export QEMU_LD_PREFIX="$sysroot"
unshare --user --mount --propagation private bash -c '
  read -r _ < "$0"
  mount -t binfmt_misc ry-binfmt /proc/sys/fs/binfmt_misc
  printf "%s" "$1" > /proc/sys/fs/binfmt_misc/register
  shift 2
  exec "$@"' "$fifo" "$registration" - "$@" &
child=$!
while [ "$(readlink "/proc/$child/ns/user" 2>/dev/null)" = "$(readlink /proc/self/ns/user)" ]; do
  sleep 0.01
done
if [ "$(id -u)" -eq 0 ]; then
  echo "0 0 4294967295" > "/proc/$child/uid_map"
  echo "0 0 4294967295" > "/proc/$child/gid_map"
else
  # Without privilege a user can map only itself.
  echo deny > "/proc/$child/setgroups"
  echo "$(id -u) $(id -u) 1" > "/proc/$child/uid_map"
  echo "$(id -g) $(id -g) 1" > "/proc/$child/gid_map"
fi
echo > "$fifo"
status=0
wait "$child" || status=$?
exit "$status"
