#!/usr/bin/env bash
# Checks that no file below DIR names a tree: neither in an ELF file's RUNPATH
# or RPATH, nor in its read-only strings, nor anywhere in a file's bytes (the
# debug information among them). Prints each file and what names a tree.
#   no_tree_names.sh [--sanitized] READELF DIR TREE...
# --sanitized: the files come from a sanitizer build, whose instrumentation
# keeps the path of every source file it checks for its reports; such paths
# (a name ending in .c, .cc, .cpp, .h or .inc) are let through, and any other
# path into a tree (a library's, a folder's) is not.
# An ELF file built for a coverage report (it carries the runtime's
# __gcov_init or llvm_gcov_init) names the counters file of each of its
# objects in the build tree, where the report is made (GCOV_PREFIX moves them
# at run time): those paths (a name ending in .gcda) are let through in such a
# file, and nothing else of the trees.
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
  local let_through=()
  [ $sanitized -eq 1 ] && let_through+=(c cc cpp h inc)
  [ $counters -eq 1 ] && let_through+=(gcda)
  if [ ${#let_through[@]} -gt 0 ]; then
    # Only the paths themselves: the strings around them may be any bytes.
    local endings
    endings=$(IFS='|'; echo "${let_through[*]}")
    { grep -a -o -E "$tree_paths" || true; } | { grep -a -v -E "\.($endings)\$" || true; }
  else
    { grep -a -F "${trees[@]}" || true; }
  fi | sed "s|^|$1: |" >>"$found"
}
files=$(cd "$dir" && find . -type f | sort)
for f in $files; do
  path=$dir/${f#./}
  counters=0
  if "$readelf" -h "$path" >/dev/null 2>&1; then
    # grep reads to the end: no reader that stops early, no SIGPIPE under pipefail.
    if "$readelf" -sW "$path" 2>/dev/null | grep -E ' (__gcov_init|llvm_gcov_init)$' >/dev/null; then
      counters=1
    fi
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
