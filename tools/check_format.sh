#!/usr/bin/env bash
# Fails when a product file differs from what clang-format makes of it with the repository's
# .clang-format: the sources under src/, the plugin headers under plugin-api/ and the example
# plugins under examples/.
#   tools/check_format.sh [ROOT]   (ROOT: the source tree, default the current folder)
# Prints one line per unformatted file and exits 1 when there is one, 0 otherwise, 2 for a usage
# error or when clang-format is missing. CLANG_FORMAT names the program (default clang-format).
set -euo pipefail

if [ $# -gt 1 ] || [ "${1:-}" = "--help" ]; then
  echo "usage: check_format.sh [ROOT]" >&2
  exit 2
fi
root="${1:-.}"
if [ ! -d "$root" ]; then
  echo "check_format.sh: no folder $root" >&2
  exit 2
fi
cd "$root"
format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$format" >/dev/null; then
  echo "check_format.sh: $format not found" >&2
  exit 2
fi

folders=()
for folder in src plugin-api examples; do
  [ -d "$folder" ] && folders+=("$folder")
done
if [ "${#folders[@]}" -eq 0 ]; then
  echo "check_format.sh: no src/, plugin-api/ or examples/ in $root" >&2
  exit 2
fi

bad=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file "$file" | cmp -s - "$file"; then
    echo "$file: not formatted (run: $format -i $file)"
    bad=$((bad + 1))
  fi
done < <(find "${folders[@]}" -type f \
           \( -name '*.c' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)

if [ "$bad" -gt 0 ]; then
  echo "check_format.sh: $bad file(s) not formatted" >&2
  exit 1
fi
