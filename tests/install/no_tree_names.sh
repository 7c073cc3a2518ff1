#!/usr/bin/env bash
# Checks that no file below DIR names a tree: neither in an ELF file's RUNPATH
# or RPATH, nor in its read-only strings, nor anywhere in a file's bytes (the
# debug information among them). Prints each file and what names a tree.
#   no_tree_names.sh READELF DIR TREE...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 READELF DIR TREE..." >&2; exit 2; }
readelf=$1 dir=$2
shift 2
trees=()
for t in "$@"; do trees+=(-e "$t"); done
found=$(mktemp)
trap 'rm -f "$found"' EXIT
names_tree() {  # names_tree FILE: the lines of stdin that name a tree
  { grep -F "${trees[@]}" || true; } | sed "s|^|$1: |" >>"$found"
}
files=$(cd "$dir" && find . -type f | sort)
for f in $files; do
  path=$dir/${f#./}
  if "$readelf" -h "$path" >/dev/null 2>&1; then
    { "$readelf" -d "$path" | grep -E '\((RUNPATH|RPATH)\)' || true; } | names_tree "$f"
    { "$readelf" -p .rodata -p .dynstr "$path" 2>/dev/null || true; } | names_tree "$f"
  fi
  strings -a "$path" | names_tree "$f"
done
names=$(printf '%s or ' "$@")
names=${names% or }
if [ -s "$found" ]; then
  echo "installed files name $names:"
  cat "$found"
  exit 1
fi
echo "$(echo "$files" | wc -l) installed files checked: none names $names"
