#!/usr/bin/env bash
# The first command's capture, kept in one place so that the newcomer test runs
# exactly what a newcomer runs:
#   first-capture.sh sweep OUT    renders the generated sweep into OUT/sweep
#   first-capture.sh capture OUT  runs the capture tool over it, writing
#                                 OUT/panorama.jpg, .png and preview.png; the
#                                 JSON summary goes to standard output
#   first-capture.sh options sweep|capture
#                                 prints the options of the one or the other,
#                                 one a line (the clang stage runs the same sweep)
# The programs come from KEL_TOOLS_DIR (default: the release tree's tools).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 sweep|capture OUT | options sweep|capture" >&2; exit 2; }
tools=${KEL_TOOLS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/release/tools}
# 320x240 frames panning right at 40 degrees a second for three seconds,
# with the gyroscope samples and the true panorama beside them.
sweep_opts=(--size 320x240 --frames 90 --speed 40)
capture_opts=(--direction 6 --goal-angle 180)
out=$2
case "$1" in
  sweep) exec "$tools/kelvra_sweep" "${sweep_opts[@]}" "$out/sweep" ;;
  capture) exec "$tools/kelvra_capture" "${capture_opts[@]}" --gyro "$out/sweep/gyro.txt" \
             -o "$out/panorama.jpg" --png "$out/panorama.png" --preview "$out/preview.png" "$out/sweep" ;;
  options) case "$2" in
             sweep) printf '%s\n' "${sweep_opts[@]}" ;;
             capture) printf '%s\n' "${capture_opts[@]}" ;;
             *) echo "usage: $0 options sweep|capture" >&2; exit 2 ;;
           esac ;;
  *) echo "usage: $0 sweep|capture OUT | options sweep|capture" >&2; exit 2 ;;
esac
