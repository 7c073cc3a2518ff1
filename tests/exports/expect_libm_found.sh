#!/usr/bin/env bash
# The no-libm check run on a library built to take SYMBOL from the mathematics
# library: it must fail naming SYMBOL among what the library takes. Failing
# alone proves nothing, since the check fails closed on every path (no libm
# to compare with, a list nm could not read).
#   expect_libm_found.sh SYMBOL LIBRARY [CC [NM [CC_OPTION...]]]
set -uo pipefail
symbol=$1 lib=$2
shift
out=$("$(dirname "$0")/check_no_libm.sh" "$@" 2>&1)
status=$?
echo "$out"
if [ "$status" -eq 0 ]; then
  echo "the check passed $lib, which takes $symbol from the mathematics library"
  exit 1
fi
# The names follow the heading, one a line.
if ! sed -n '/ takes mathematics-library functions:$/,$p' <<<"$out" | grep -qx "$symbol"; then
  echo "the check failed on $lib without naming $symbol among the mathematics-library functions it takes"
  exit 1
fi
echo "the check fails on $lib and names $symbol, as it must"
