#!/usr/bin/env bash
# A newcomer's first command: installs the packages the libraries and tools
# need, builds the five libraries and the two tools on the release tree (not
# the tests: scripts/test.sh builds those), then generates a small sweep and
# runs a capture over it, writing the panorama to build/panorama/panorama.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release deliverables
echo "built libraries:"
find build/release -maxdepth 3 -name 'lib*.so' -printf '  %p\n' | sort

out=build/panorama
rm -rf "$out"
mkdir -p "$out"
scripts/first-capture.sh sweep "$out"
set +e
scripts/first-capture.sh capture "$out" > "$out/capture.json"
code=$?
set -e
cat "$out/capture.json"
case $code in
  0) echo "panorama: $out/panorama.jpg (true panorama of the sweep: $out/sweep/truth.png)" ;;
  *) echo "the capture failed (exit $code)" >&2; exit "$code" ;;
esac
