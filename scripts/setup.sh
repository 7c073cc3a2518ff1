#!/usr/bin/env bash
# A newcomer's first command: installs what is missing, builds every library
# and tool on the release build, then generates a small sweep and runs a
# capture over it, writing the panorama to build/panorama/panorama.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
echo "built libraries:"
find build/release -maxdepth 3 -name 'lib*.so' -printf '  %p\n' | sort

# A generated sweep: 320x240 frames panning right at 40 degrees a second for
# three seconds, with the gyroscope samples and the true panorama beside them.
out=build/panorama
rm -rf "$out"
mkdir -p "$out"
build/release/tools/kelvra_sweep --size 320x240 --frames 90 --speed 40 "$out/sweep"
set +e
build/release/tools/kelvra_capture --direction 6 --goal-angle 180 --gyro "$out/sweep/gyro.txt" \
  -o "$out/panorama.jpg" --png "$out/panorama.png" --preview "$out/preview.png" \
  "$out/sweep" > "$out/capture.json"
code=$?
set -e
cat "$out/capture.json"
case $code in
  0) echo "panorama: $out/panorama.jpg (true panorama of the sweep: $out/sweep/truth.png)" ;;
  5) echo "the capture ran through every call, but this engine build composes nothing yet: no panorama written" ;;
  *) echo "the capture failed (exit $code)" >&2; exit "$code" ;;
esac
