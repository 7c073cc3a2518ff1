#!/usr/bin/env bash
# One capture on the phones' architecture against the same capture on the host:
# the host's sweep tool renders the frames, then the host's capture tool and the
# AArch64 capture tool (under the emulator) each run over them. Both draw on
# Mesa's softpipe, which is plain C and rasterises the same on both machines
# (llvmpipe generates different code for each). The engine's own arithmetic is
# meant to give the same results on both, so the geometry and every byte of
# the raw panorama must agree.
#   capture_matches_host.sh HOST_TOOLS_DIR AARCH64_CAPTURE WORK_DIR EMULATOR... [-- SWEEP_OPTION... [-- CAPTURE_OPTION...]]
# Without options: a 45-frame 320x240 NV21 sweep panning right, captured as the
# first command's capture is.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 HOST_TOOLS_DIR AARCH64_CAPTURE WORK_DIR EMULATOR... [-- SWEEP_OPTIONS [-- CAPTURE_OPTIONS]]" >&2; exit 2; }
host=$1 arm=$2 work=$3
shift 3
emulator=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do emulator+=("$1"); shift; done
[ $# -gt 0 ] && shift
sweep_opts=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sweep_opts+=("$1"); shift; done
[ $# -gt 0 ] && shift
capture_opts=("$@")
[ ${#sweep_opts[@]} -gt 0 ] || sweep_opts=(--size 320x240 --frames 45 --speed 40)
[ ${#capture_opts[@]} -gt 0 ] || capture_opts=(--direction 6 --goal-angle 180)

for tool in "$host/kelvra_sweep" "$host/kelvra_capture"; do
  if [ ! -x "$tool" ]; then
    echo "the host's $(basename "$tool") is missing at $tool: build it first (scripts/build.sh release deliverables)"
    exit 1
  fi
done
[ -x "$arm" ] || { echo "the AArch64 capture tool is missing at $arm"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$host/kelvra_sweep" "${sweep_opts[@]}" "$work/sweep" >/dev/null
export EGL_PLATFORM=surfaceless GALLIUM_DRIVER=softpipe
capture() {  # capture NAME COMMAND...
  local name=$1
  shift
  if ! "$@" "${capture_opts[@]}" --gyro "$work/sweep/gyro.txt" --raw "$work/$name.raw" \
       -o "$work/$name.jpg" "$work/sweep" >"$work/$name.json" 2>"$work/$name.log"; then
    echo "the $name capture failed:"
    tail -5 "$work/$name.log"
    exit 1
  fi
}
start=$(date +%s)
capture host "$host/kelvra_capture"
capture aarch64 "${emulator[@]}" "$arm"
echo "captures done in $(( $(date +%s) - start )) s"

python3 - "$work/host.json" "$work/aarch64.json" <<'PY'
import json, sys
host, arm = (json.load(open(p)) for p in sys.argv[1:3])
keys = ["outcome", "frames", "frames_without_position", "end_result", "end_status", "direction",
        "direction_code", "output", "clip", "drawn", "gallery"]
bad = [k for k in keys if host.get(k) != arm.get(k)]
for k in bad:
    print(f"{k}: host {host.get(k)!r}, aarch64 {arm.get(k)!r}")
if host.get("outcome") != "written":
    print(f"the host capture did not write a panorama: {host.get('outcome')!r}")
    bad.append("outcome")
if bad:
    sys.exit(1)
print("same geometry: output %(width)dx%(height)d" % host["output"], "clip", host["clip"],
      "end status", host["end_status"], "frames without position", host["frames_without_position"])
PY
if ! cmp -s "$work/host.raw" "$work/aarch64.raw"; then
  echo "the raw panoramas differ: $(cmp -l "$work/host.raw" "$work/aarch64.raw" 2>/dev/null | wc -l) bytes" \
       "of $(stat -c %s "$work/host.raw")"
  exit 1
fi
echo "the raw panoramas are byte-identical ($(stat -c %s "$work/host.raw") bytes)"
