#!/usr/bin/env bash
# The engine computes its elementary functions with its own formulas: the
# library must not take a single symbol from the system's mathematics library.
# (Whether libm is a listed dependency says nothing: the sanitizer builds add
# it for their own runtime.)
#   check_no_libm.sh LIBRARY [CC [NM]]   (the compiler and nm of its architecture)
set -euo pipefail
lib=$1 cc=${2:-gcc} nm=${3:-nm}
libm=$("$cc" -print-file-name=libm.so.6)
[ -f "$libm" ] || { echo "no libm.so.6 to compare with"; exit 1; }
# libc defines a few helpers (ldexp, frexp, modf, ...) that libm repeats; only
# what libc lacks counts as a libm function.
libc=$("$cc" -print-file-name=libc.so.6)
defined() { "$nm" -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//' | sort -u; }
mathOnly=$(comm -23 <(defined "$libm") <(defined "$libc"))
wanted=$("$nm" -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u)
hits=$(comm -12 <(echo "$mathOnly") <(echo "$wanted"))
if [ -n "$hits" ]; then
  echo "$lib takes mathematics-library functions:"
  echo "$hits"
  exit 1
fi
echo "$lib uses no mathematics-library function"
