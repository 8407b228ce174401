#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines (or, for a Windows
# DLL, the names in its export table) with the committed
# lists of exported entry points (one mangled or plain name a line).
set -euo pipefail
lib=$1
dir=$2
expected=$(cat "$dir"/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]*$//' | grep -v '^$' | sort -u)
if [ "$(head -c 2 "$lib")" = MZ ]; then
  # A Windows DLL: the names of its PE export table.
  actual=$(objdump -p "$lib" | awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
    t && NF == 0 { t = 0 } t { print $NF }' | sort -u)
else
  # Defined, dynamic, not the version-node markers (type A).
  actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort -u)
fi
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from the committed list (< listed only, > exported only):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) symbols"
