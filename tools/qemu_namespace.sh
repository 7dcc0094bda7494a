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

# The kernel hands an aarch64 program to a small native launcher (built here, from the machine's
# compiler) that starts qemu with the sysroot and the program's own argv[0]: the P flag keeps
# argv[0], and the sysroot is named on qemu's command line because tests start programs with an
# empty environment.
work=$(mktemp -d "${TMPDIR:-/tmp}/ry-qemu-ns-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/launch.c" <<'LAUNCH'
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
/* argv: this launcher, the program's path, the program's argv[0], its other arguments. */
int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "ry-qemu-launch: started without a program\n");
    return 127;
  }
  char** args = calloc((size_t)argc + 4, sizeof *args);
  if (args == NULL) return 127;
  int n = 0;
  args[n++] = QEMU;
  args[n++] = "-L";
  args[n++] = SYSROOT;
  args[n++] = "-0";
  args[n++] = argv[2];
  args[n++] = argv[1];
  for (int i = 3; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;
  execv(QEMU, args);
  perror("ry-qemu-launch: " QEMU);
  return 127;
}
LAUNCH
cc -O2 -o "$work/launch" -DQEMU="\"$qemu\"" -DSYSROOT="\"$sysroot\"" "$work/launch.c"

# The ELF header of an aarch64 executable or shared object (class 64, little-endian, machine 183),
# and the mask that keeps the fields that say so.
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# F: the kernel opens the launcher now, so it need not stay where it was built.
registration=":ry-qemu-aarch64:M::$magic:$mask:$work/launch:PF"

# The child waits on a pipe until its id maps are written, then mounts and registers.
fifo="$work/ready"
mkfifo -m 600 "$fifo"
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
