#!/usr/bin/env bash
# One sweep and one capture on the phones' architecture against the same on
# the host. The host's sweep tool and the AArch64 sweep tool (under the
# emulator) each render the frames, which must agree byte for byte; then the
# host's capture tool and the AArch64 capture tool each run over them. Both
# captures must draw on Mesa's softpipe, which is plain C and rasterises the
# same on both machines (llvmpipe generates different code for each, and a
# GPU's driver is another rasteriser again): Mesa's software path is forced
# on both sides, and the renderer each capture names must be softpipe. The
# engine's own arithmetic is meant to give the same results on both, so the
# geometry and every byte of the raw panorama must agree.
#   capture_matches_host.sh HOST_TOOLS_DIR AARCH64_TOOLS_DIR WORK_DIR EMULATOR... [-- SWEEP_OPTION... [-- CAPTURE_OPTION...]]
# Without options: a 45-frame 320x240 NV21 sweep panning right, captured as the
# first command's capture is. For runs by hand, KEL_HOST_GALLIUM_DRIVER and
# KEL_AARCH64_GALLIUM_DRIVER choose another Mesa driver for one side (the
# comparison then fails, naming both renderers).
# The clang stage compares the tools of the clang tree with the GCC tree's the
# same way, on this machine (no emulator: EMULATOR is left empty):
# KEL_OTHER_SIDE names the other side in what is printed and kept (default
# AArch64), KEL_GALLIUM_DRIVER chooses the one driver both sides draw with
# (default softpipe; on one machine llvmpipe too generates the same code for both).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 HOST_TOOLS_DIR AARCH64_TOOLS_DIR WORK_DIR EMULATOR... [-- SWEEP_OPTIONS [-- CAPTURE_OPTIONS]]" >&2; exit 2; }
host=$1 arm=$2 work=$3
side=${KEL_OTHER_SIDE:-AArch64}
key=${side,,}
host_driver=${KEL_HOST_GALLIUM_DRIVER:-${KEL_GALLIUM_DRIVER:-softpipe}}
other_driver=${KEL_AARCH64_GALLIUM_DRIVER:-${KEL_GALLIUM_DRIVER:-softpipe}}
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
for tool in "$arm/kelvra_sweep" "$arm/kelvra_capture"; do
  [ -x "$tool" ] || { echo "the $side $(basename "$tool") is missing at $tool"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
start=$(date +%s)
sweep() {  # sweep NAME COMMAND...
  local name=$1
  shift
  if ! "$@" "${sweep_opts[@]}" "$work/$name" >/dev/null 2>"$work/$name.log"; then
    echo "the $name failed:"
    tail -5 "$work/$name.log"
    exit 1
  fi
}
sweep sweep "$host/kelvra_sweep"
sweep "sweep-$key" "${emulator[@]}" "$arm/kelvra_sweep"
if ! diff -r -q "$work/sweep" "$work/sweep-$key" | head -5; then
  echo "the $side sweep tool wrote other files than the host's"
  exit 1
fi
echo "the $side sweep tool's $(ls "$work/sweep" | wc -l) files (frames, gyroscope samples, truth)" \
     "are byte-identical to the host's, in $(( $(date +%s) - start )) s"

export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1
capture() {  # capture NAME DRIVER COMMAND...
  local name=$1 driver=$2
  shift 2
  if ! GALLIUM_DRIVER=$driver "$@" "${capture_opts[@]}" --gyro "$work/sweep/gyro.txt" --raw "$work/$name.raw" \
       -o "$work/$name.jpg" "$work/sweep" >"$work/$name.json" 2>"$work/$name.log"; then
    echo "the $name capture failed:"
    tail -5 "$work/$name.log"
    exit 1
  fi
}
start=$(date +%s)
capture host "$host_driver" "$host/kelvra_capture"
capture "$key" "$other_driver" "${emulator[@]}" "$arm/kelvra_capture"
echo "captures done in $(( $(date +%s) - start )) s"

python3 - "$work/host.json" "$work/$key.json" "$side" "$host_driver" "$other_driver" <<'PY'
import json, sys
host, arm = (json.load(open(p)) for p in sys.argv[1:3])
side, drivers = sys.argv[3], sys.argv[4:6]
renderers = (host.get("renderer"), arm.get("renderer"))
# A driver's renderer string starts with its name ("llvmpipe (LLVM ...)").
if drivers[0] != drivers[1] or not all((r or "").startswith(d) for r, d in zip(renderers, drivers)):
    print("the captures must both draw with %s: the host drew with %r, the %s capture with %r"
          % (drivers[0], renderers[0], side, renderers[1]))
    sys.exit(1)
print("both captures drew with %s" % renderers[0])
keys = ["outcome", "frames", "frames_without_position", "end_result", "end_status", "direction",
        "direction_code", "output", "clip", "drawn", "gallery"]
bad = [k for k in keys if host.get(k) != arm.get(k)]
for k in bad:
    print(f"{k}: host {host.get(k)!r}, {side} {arm.get(k)!r}")
if host.get("outcome") != "written":
    print(f"the host capture did not write a panorama: {host.get('outcome')!r}")
    bad.append("outcome")
if bad:
    sys.exit(1)
print("same geometry: output %(width)dx%(height)d" % host["output"], "clip", host["clip"],
      "end status", host["end_status"], "frames without position", host["frames_without_position"])
PY
if ! cmp -s "$work/host.raw" "$work/$key.raw"; then
  echo "the raw panoramas differ: $(cmp -l "$work/host.raw" "$work/$key.raw" 2>/dev/null | wc -l) bytes" \
       "of $(stat -c %s "$work/host.raw")"
  exit 1
fi
echo "the raw panoramas are byte-identical ($(stat -c %s "$work/host.raw") bytes)"
