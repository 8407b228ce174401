#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with the committed
# lists of exported entry points (one mangled or plain name a line).
set -euo pipefail
lib=$1
dir=$2
expected=$(cat "$dir"/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]*$//' | grep -v '^$' | sort -u)
# Defined, dynamic, not the version-node markers (type A).
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from the committed list (< listed only, > exported only):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) symbols"
