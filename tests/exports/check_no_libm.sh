#!/usr/bin/env bash
# The engine computes its elementary functions with its own formulas: the
# library must not take a single symbol from the system's mathematics library.
# (Whether libm is a listed dependency says nothing: the sanitizer builds add
# it for their own runtime.)
#   check_no_libm.sh LIBRARY [CC [NM [CC_OPTION...]]]
# CC and NM are those of the library's architecture; CC_OPTION the compiler's
# own target option where it has one (clang --target=...): without it clang
# names the host's libm, whatever it builds for.
set -euo pipefail
lib=$1 cc=${2:-gcc} nm=${3:-nm}
shift $(( $# < 3 ? $# : 3 ))
fail() { echo "$*"; exit 1; }
libm=$("$cc" "$@" -print-file-name=libm.so.6)
[ -f "$libm" ] || fail "no libm.so.6 to compare with"
# libc defines a few helpers (ldexp, frexp, modf, ...) that libm repeats; only
# what libc lacks counts as a libm function.
libc=$("$cc" "$@" -print-file-name=libc.so.6)
[ -f "$libc" ] || fail "no libc.so.6 to compare with"
# A library of another architecture would list other names, or none that match.
machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
want=$(machine "$lib")
[ -n "$want" ] || fail "$lib is not a shared library readelf reads"
for other in "$libm" "$libc"; do
  got=$(machine "$other")
  [ "$got" = "$want" ] || fail "$other is built for ${got:-no known machine}, $lib for $want"
done
# Each list is taken whole before it is compared: a failing nm stops here, and
# an empty list, which would match nothing, fails.
defined() { "$nm" -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//' | sort -u; }
libmNames=$(defined "$libm")
libcNames=$(defined "$libc")
wanted=$("$nm" -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u)
[ -n "$libmNames" ] || fail "$nm lists no symbol defined by $libm"
[ -n "$libcNames" ] || fail "$nm lists no symbol defined by $libc"
[ -n "$wanted" ] || fail "$nm lists no symbol that $lib takes from another library"
mathOnly=$(comm -23 <(echo "$libmNames") <(echo "$libcNames"))
[ -n "$mathOnly" ] || fail "$libm defines nothing that $libc lacks"
hits=$(comm -12 <(echo "$mathOnly") <(echo "$wanted"))
if [ -n "$hits" ]; then
  echo "$lib takes mathematics-library functions:"
  echo "$hits"
  exit 1
fi
echo "$lib uses no mathematics-library function"
