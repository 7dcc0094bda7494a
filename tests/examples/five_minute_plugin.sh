#!/usr/bin/env bash
# The five-minute plugin of docs/plugins.md, run exactly as the page writes it: this build is
# installed into a temporary prefix (the installed tree the page starts from, named by $RYHOST),
# then the page's shell blocks between its five-minute markers run in order in a clean folder, with
# each file block ("```LANGUAGE FILE") written where the page shows it. Passes when every command
# succeeds and the plugin's line reaches the console.
#   five_minute_plugin.sh BUILD_DIR DOC
set -euo pipefail
build=$1
doc=$2
work=$(mktemp -d /tmp/ryhost-five-minute-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/ryhost" >/dev/null
export RYHOST="$work/ryhost"
# A cross build's plugin is built with the same toolchain: CMake takes it from the environment,
# so the page's commands stay as they are.
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -n "$toolchain" ]; then
  export CMAKE_TOOLCHAIN_FILE="$toolchain"
  sysroot=$(sed -n 's/^RY_SYSROOT:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$sysroot" ] && export RY_SYSROOT="$sysroot"
fi
# CMake's default generator needs make; the project's own build needs only Ninja, which a
# machine without make then uses for the page's build too.
if ! command -v make >/dev/null 2>&1; then
  export CMAKE_GENERATOR=Ninja
fi

awk '
  /<!-- five-minute -->/ { on = 1; next }
  /<!-- \/five-minute -->/ { on = 0; next }
  !on { next }
  mode == "" && /^```sh$/ { mode = "sh"; next }
  mode == "" && /^```[A-Za-z+]+ [^ ]+$/ {
    mode = "file"; print "cat > \"" $2 "\" <<'"'"'RYHOST_DOC_EOF'"'"'"; next
  }
  mode == "" && /^```/ { mode = "skip"; next }
  mode != "" && /^```$/ { if (mode == "file") print "RYHOST_DOC_EOF"; mode = ""; next }
  mode == "sh" || mode == "file" { print }
' "$doc" > "$work/steps.sh"

if ! grep -q "ryhost_add_plugin" "$work/steps.sh"; then
  echo "five_minute_plugin: no five-minute steps found in $doc" >&2
  exit 1
fi

cd "$work"
status=0
output=$(bash -euo pipefail steps.sh 2>&1) || status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
  echo "five_minute_plugin: the steps failed with exit status $status" >&2
  exit 1
fi
if ! grep -q "hello from my first plugin" <<<"$output"; then
  echo "five_minute_plugin: the plugin's line did not reach the console" >&2
  exit 1
fi
