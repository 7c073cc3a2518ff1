#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the expected list.
#   check_exports.sh LIBRARY LIST [NM]   (NM: the nm of the library's architecture)
set -euo pipefail
lib=$1 expected=$2 nm=${3:-nm}
actual=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
want=$( { grep -v "^#" "$expected" || true; } | sed "/^$/d" | sort -u)
if [ "$actual" != "$want" ]; then
  echo "exported symbols of $lib differ from $expected:"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "$lib exports exactly $(echo "$want" | sed '/^$/d' | wc -l) symbols"
