#!/usr/bin/env bash
# The first command's capture, kept in one place so that the newcomer test runs
# exactly what a newcomer runs:
#   first-capture.sh sweep OUT    renders the generated sweep into OUT/sweep
#   first-capture.sh capture OUT  runs the capture tool over it, writing
#                                 OUT/panorama.jpg, .png and preview.png; the
#                                 JSON summary goes to standard output
# The programs come from KEL_TOOLS_DIR (default: the release tree's tools).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 sweep|capture OUT" >&2; exit 2; }
tools=${KEL_TOOLS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/release/tools}
out=$2
case "$1" in
  # 320x240 frames panning right at 40 degrees a second for three seconds,
  # with the gyroscope samples and the true panorama beside them.
  sweep) exec "$tools/kelvra_sweep" --size 320x240 --frames 90 --speed 40 "$out/sweep" ;;
  capture) exec "$tools/kelvra_capture" --direction 6 --goal-angle 180 --gyro "$out/sweep/gyro.txt" \
             -o "$out/panorama.jpg" --png "$out/panorama.png" --preview "$out/preview.png" "$out/sweep" ;;
  *) echo "usage: $0 sweep|capture OUT" >&2; exit 2 ;;
esac
