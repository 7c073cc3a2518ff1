#!/usr/bin/env bash
# Checks that no file below DIR names a tree: neither in an ELF file's RUNPATH
# or RPATH, nor in its read-only strings, nor anywhere in a file's bytes (the
# debug information among them). Prints each file and what names a tree.
#   no_tree_names.sh [--sanitized] READELF DIR TREE...
# --sanitized: the files come from a sanitizer build, whose instrumentation
# keeps the path of every source file it checks for its reports; such paths
# (a name ending in .c, .cc, .cpp, .h or .inc) are let through, and any other
# path into a tree (a library's, a folder's) is not.
set -euo pipefail
sanitized=0
[ "${1:-}" = --sanitized ] && { sanitized=1; shift; }
[ $# -ge 3 ] || { echo "usage: $0 [--sanitized] READELF DIR TREE..." >&2; exit 2; }
readelf=$1 dir=$2
shift 2
trees=()
for t in "$@"; do trees+=(-e "$t"); done
# The trees as one pattern, each followed by the rest of its path (up to a
# blank, a control byte or a quote).
tree_paths=$(printf '%s\n' "$@" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|')
tree_paths="($tree_paths)[^[:space:][:cntrl:]\"']*"
found=$(mktemp)
trap 'rm -f "$found"' EXIT
names_tree() {  # names_tree FILE: the lines of stdin that name a tree
  if [ $sanitized -eq 1 ]; then
    # Only the paths themselves: the strings around them may be any bytes.
    { grep -a -o -E "$tree_paths" || true; } | { grep -a -v -E '\.(c|cc|cpp|h|inc)$' || true; }
  else
    { grep -a -F "${trees[@]}" || true; }
  fi | sed "s|^|$1: |" >>"$found"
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
