#!/usr/bin/env bash
# Fails when a source folder includes a header of a folder above it. Dependencies point down:
# each folder may include its own headers and those of the folders before it in the order below:
# plugin-api/ first, then the folders of src/ in the order the top CMakeLists.txt adds them
# (RY_LAYERS). tools/, tests/, bench/, fuzz/ and examples/ stand outside the order and may
# include anything.
# Files of src/platform/common/, which every backend shares, may include no header of a backend
# folder (platform/posix/ ...).
#   tools/check_layers.sh [ROOT]   (ROOT: the source tree, default the current folder)
# Prints one line per upward include, "file:line: includes "header" (folder above folder)", and
# exits 1 when there is one, 0 otherwise, 2 for a usage error.
set -euo pipefail

if [ $# -gt 1 ] || [ "${1:-}" = "--help" ]; then
  echo "usage: check_layers.sh [ROOT]" >&2
  exit 2
fi
root="${1:-.}"
if [ ! -d "$root" ]; then
  echo "check_layers.sh: no folder $root" >&2
  exit 2
fi
cd "$root"

# The order, from the one list the build adds the folders by.
mapfile -t product < <(sed -n 's/^set(RY_LAYERS \(.*\))$/\1/p' CMakeLists.txt | tr ' ' '\n')
if [ "${#product[@]}" -eq 0 ]; then
  echo "check_layers.sh: no set(RY_LAYERS ...) in $root/CMakeLists.txt" >&2
  exit 2
fi
layers=(plugin-api "${product[@]}")
# Where each folder lives: plugin-api/ at the top, the product under src/.
declare -A place
place[plugin-api]=plugin-api
for folder in "${product[@]}"; do place[$folder]=src/$folder; done

declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

failures=0
for folder in "${layers[@]}"; do
  [ -d "${place[$folder]}" ] || continue
  while IFS= read -r -d '' file; do
    line_number=0
    while IFS= read -r line || [ -n "$line" ]; do
      line_number=$((line_number + 1))
      [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
      header="${BASH_REMATCH[1]}"
      target="${header%%/*}"
      # Within the platform layer, the code every backend shares includes no backend's header.
      if [[ "$file" == src/platform/common/* && "$header" =~ ^platform/[a-z]+/ &&
            "$header" != platform/common/* ]]; then
        echo "$file:$line_number: includes \"$header\" (a backend's header in platform/common)"
        failures=$((failures + 1))
        continue
      fi
      [ "$target" != "$header" ] || continue  # no folder: a header of the same folder
      [ -n "${rank[$target]+set}" ] || continue  # a system or library header
      if [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
        echo "$file:$line_number: includes \"$header\" ($target is above $folder)"
        failures=$((failures + 1))
      fi
    done <"$file"
  done < <(find "${place[$folder]}" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' -o -name '*.def' \) -print0 | sort -z)
done

if [ "$failures" -gt 0 ]; then
  echo "check_layers.sh: $failures include(s) against the layer order; order, lowest first: ${layers[*]}" >&2
  exit 1
fi
