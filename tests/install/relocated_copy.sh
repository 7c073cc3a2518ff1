#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, copies the prefix to another
# folder and removes it, then checks the copy as a user meets it:
# - the libraries, stand-ins, headers and tools are where they belong;
# - no installed file's RUNPATH, RPATH or strings name the build or source tree;
# - every installed library loads from the copy, with its companions from the copy;
# - the public headers compile on their own;
# - the copied tools render a sweep and write a panorama;
# - without the property stand-in beside the engine, the capture tool says
#   what the engine looked for and where, and hints at keeping the libraries
#   together; with a library of its name that lacks the getter, no such hint.
#   relocated_copy.sh [--sanitized] BUILD_DIR SOURCE_DIR CMAKE READELF LOADER C_COMPILER
# --sanitized: a sanitizer tree, whose files may name the source files its
# checks report (no_tree_names.sh).
set -euo pipefail
sanitized=()
[ "${1:-}" = --sanitized ] && { sanitized=(--sanitized); shift; }
[ $# -eq 6 ] || { echo "usage: $0 [--sanitized] BUILD_DIR SOURCE_DIR CMAKE READELF LOADER C_COMPILER" >&2; exit 2; }
build=$(realpath "$1") source=$(realpath "$2") cmake=$3 readelf=$4 loader=$5 cc=$6
# Only the copy's own run paths may lead the loader.
unset LD_LIBRARY_PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "$work/" in
  "$build"/*|"$source"/*) echo "the temporary folder $work is inside the trees it must not name"; exit 1 ;;
esac
faults=0
fault() { echo "FAULT: $*"; faults=$((faults + 1)); }

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log"
cp -a "$work/prefix" "$work/copy"
rm -rf "$work/prefix"
copy=$work/copy

libs=(libkelvra_vistacraft3.so libkelvra_vistacraft3_jni.so libkelvra_gyrocombiner_jni.so libhwseed.so
      libentkey.so libkel_android_log.so libkel_android_bitmap.so libkelvra_gyrocombiner.so libkel_properties.so)
tools=(kelvra_capture kelvra_sweep)
headers=(kelvra_vistacraft3.h hwseed.h fips186_prf.h)
for f in "${libs[@]/#/lib/}" "${tools[@]/#/bin/}" "${headers[@]/#/include/}"; do
  [ -f "$copy/$f" ] || fault "$f was not installed"
done
[ $faults -eq 0 ] || exit 1

"$(dirname "$0")/no_tree_names.sh" "${sanitized[@]}" "$readelf" "$copy" "$build" "$source" || fault "installed files name the trees"

"$loader" "$build" "$source" -- "${libs[@]/#/$copy/lib/}" || fault "the installed libraries did not load from the copy"

printf '#include "kelvra_vistacraft3.h"\n#include "hwseed.h"\n#include "fips186_prf.h"\n' >"$work/headers.c"
"$cc" -fsyntax-only -Wall -Werror -I"$copy/include" "$work/headers.c" || fault "the installed headers do not compile alone"

# A small sweep and its capture, run from the copy.
if ! "$copy/bin/kelvra_sweep" --size 160x120 --frames 10 "$work/sweep" >"$work/sweep.log" 2>&1; then
  fault "the copied kelvra_sweep failed: $(tail -3 "$work/sweep.log")"
  exit 1
fi
capture() {  # capture NAME: the exit code in $code, stdout and stderr in $work/NAME.out and .err
  code=0
  "$copy/bin/kelvra_capture" --quiet --direction 6 --gyro "$work/sweep/gyro.txt" -o "$work/$1.jpg" "$work/sweep" \
    >"$work/$1.out" 2>"$work/$1.err" || code=$?
}
capture panorama
if [ $code -ne 0 ] || ! grep -q '"outcome":"written"' "$work/panorama.out" ||
   [ "$(head -c 2 "$work/panorama.jpg" | od -An -tx1 | tr -d ' ')" != ffd8 ]; then
  fault "the copied kelvra_capture wrote no panorama (exit $code): $(tail -3 "$work/panorama.err")"
else
  echo "the copied tools rendered a sweep and wrote a $(stat -c %s "$work/panorama.jpg")-byte panorama"
fi

# The engine loads the property stand-in from its own folder only: without
# it there, the tool says where the engine looked and hints at keeping the
# libraries together; with a library of that name that lacks the getter, it
# says so and gives no such hint, which would not help.
hint="kelvra_capture: hint: the engine loads the property library from its own folder; keep the libraries"
hint+=" together as cmake --install puts them"
rm "$copy/lib/libkel_properties.so"
capture missing
expected="kelvra_capture: the engine cannot read the system properties: __system_property_get not found:"
expected+=" libkel_properties.so is neither loaded nor in the engine's folder $copy/"
if [ $code -ne 4 ] || ! grep -q -F "$expected" "$work/missing.err" || ! grep -q -x -F "$hint" "$work/missing.err"; then
  fault "without the property stand-in the capture tool ended with $code and said:"$'\n'"$(cat "$work/missing.err")"
else
  echo "without the property stand-in the capture tool says:"
  grep '^kelvra_capture' "$work/missing.err"
fi
echo 'int kel_not_the_property_getter;' >"$work/lacking.c"
"$cc" -shared -fPIC -o "$copy/lib/libkel_properties.so" "$work/lacking.c"
capture lacking
expected="kelvra_capture: the engine cannot read the system properties: __system_property_get not found in"
expected+=" libkel_properties.so ("
if [ $code -ne 4 ] || ! grep -q -F "$expected" "$work/lacking.err" || grep -q -F "hint: the engine loads" "$work/lacking.err"; then
  fault "with a property library that lacks the getter the capture tool ended with $code and said:"$'\n'"$(cat "$work/lacking.err")"
else
  echo "with a property library that lacks the getter the capture tool says:"
  grep '^kelvra_capture' "$work/lacking.err"
fi
[ $faults -eq 0 ] || { echo "$faults faults"; exit 1; }
