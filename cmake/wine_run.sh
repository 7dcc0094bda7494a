#!/usr/bin/env bash
# Runs a Windows program of the build under wine, in a wine prefix of the build folder's own
# (never the user's), quietly. The prefix is made on first use; where the wine in use has no
# bcryptprimitives.dll with ProcessPrng, the build's stand-in is placed in its system folder.
#   wine_run.sh PROGRAM [ARGUMENT...]
#   wine_run.sh --prepare BUILD_DIR     only make the prefix (the build does, before any test)
# RY_WINE_BUILD_DIR names the build folder; without it the folder is found from the program's
# path (the first parent holding CMakeCache.txt).
set -euo pipefail
program="$1"
build="${RY_WINE_BUILD_DIR:-}"
prepare_only=false
if [ "$program" = --prepare ]; then
  prepare_only=true
  build="$2"
fi
if [ -z "$build" ]; then
  dir="$(cd "$(dirname "$program")" && pwd)"
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
  build="$dir"
fi
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/.ry-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    # One process makes the prefix; the others wait for it.
    flock 9
    if [ ! -f "$WINEPREFIX/.ry-ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver --wait || true
      system32="$WINEPREFIX/drive_c/windows/system32"
      stand_in="$build/bin/system/bcryptprimitives.dll"
      if [ -f "$stand_in" ] && ! grep -aq ProcessPrng "$system32/bcryptprimitives.dll" 2>/dev/null; then
        cp "$stand_in" "$system32/bcryptprimitives.dll"
      fi
      touch "$WINEPREFIX/.ry-ready"
    fi
  ) 9>"$build/wine-prefix.lock"
fi
$prepare_only && exit 0
# A server that outlives its clients for a while: without it, each program that ends last stops
# the server while the next one (ctest runs several at once) may be connecting to it, and that
# program then fails before it starts. When a server already runs, this one leaves at once.
wineserver -p10 >/dev/null 2>&1 || true
# Every program of the build writes to standard output before it can fail (the tests' runner
# names itself first), so a failure with no output at all is wine failing to start the program:
# that start is tried once more. The output is passed on when the program ends.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  status=0
  wine "$@" >"$out" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then break; fi
  sleep 0.2
done
cat "$out"
exit "$status"
