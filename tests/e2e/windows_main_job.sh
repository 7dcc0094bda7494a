#!/usr/bin/env bash
# The README's main job on Windows (under wine): ryhost --main rycon --plug rybus --plug rycomms
# shows the 33 lines it shows on Linux, in each of rycon's forms (default, --plain, --json), and
# its summary on standard error.
#   windows_main_job.sh RUNNER BIN_DIR
set -uo pipefail
runner="$1"
bin="$2"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cd "$bin" || exit 1
for form in "" --plain --json; do
  errors="$(mktemp)"
  out="$("$runner" ./ryhost.exe --main rycon --plug rybus --plug rycomms $form 2>"$errors")"
  status=$?
  out="$(printf '%s' "$out" | tr -d '\r')"
  summary_line="$(tr -d '\r' <"$errors")"
  rm -f "$errors"
  [ "$status" -eq 0 ] || fail "exit status $status ($form)"
  lines="$(printf '%s\n' "$out" | grep -c .)"
  [ "$lines" -eq 33 ] || fail "$lines lines, not 33 ($form)"$'\n'"$out"
  summary="rycon: 33 records shown (rybus 2, ryhost 4, rycomms 27); not shown: 17 below the level (Information), 0 after the output closed"
  [ "$summary_line" = "$summary" ] || fail "standard error is not the summary ($form): $summary_line"
  received="$(printf '%s\n' "$out" | grep -c 'received \\\?"worker [123] #[1-4]\\\?" (message [0-9]*)')"
  [ "$received" -eq 12 ] || fail "$received messages received, not 12 ($form)"
  for text in "bus ready" "Loaded rybus plugin (0.1.0.0)" "started 3 workers on" \
              "all 12 messages received; unsubscribed" "Unloaded rycomms plugin" \
              "bus closing: 12 messages published, 12 deliveries" "Unloaded rybus plugin"; do
    printf '%s\n' "$out" | grep -qF "$text" ||
      fail "no line with '$text' ($form); the output was:"$'\n'"$out"
  done
  if [ "$form" = --json ]; then
    printf '%s\n' "$out" | python3 -c '
import json, sys
for line in sys.stdin:
    json.loads(line)
' || fail "a --json line is not JSON"
  fi
  # Without a console there is no colour: no escape sequence in any form.
  printf '%s' "$out" | grep -q $'\e' && fail "colour sequences without a console ($form)"
done
[ "$failures" -eq 0 ] && echo "main job: 33 lines in each form"
exit $((failures != 0))
