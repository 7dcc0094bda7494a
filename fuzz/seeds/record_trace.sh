#!/bin/sh
# Records a trace file of one traced run: record_trace.sh RYTRACE OUTPUT COMMAND [ARG...]
# rytrace's session lives in a runtime folder of its own (short enough for a socket's name),
# removed afterwards. The command's own exit status does not matter; the file must hold records.
rytrace="$1"
output="$2"
shift 2
runtime="$(mktemp -d)" || exit 1
XDG_RUNTIME_DIR="$runtime" "$rytrace" run --level 5 --output "$output" -- "$@" </dev/null >/dev/null 2>&1
rm -rf "$runtime"
if [ ! -s "$output" ]; then
  echo "record_trace.sh: no trace recorded of $*" >&2
  exit 1
fi
