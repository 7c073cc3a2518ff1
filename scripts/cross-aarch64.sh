#!/usr/bin/env bash
# The phones' architecture stage: the same tree as the host builds, configured
# with the AArch64 cross compiler (cmake/aarch64-linux-gnu.cmake) against
# Debian's arm64 packages: the five libraries and the two tools linked for
# AArch64, and run under qemu-user every test that needs no Java virtual
# machine, does not test what the renderer draws, starts none of the tree's
# programs as a child process and links no peer library built for the host
# only (the rule in tests/CMakeLists.txt; the tests left to x86 are listed
# with their reasons in build/aarch64/tests/x86_only.txt), the exports checks
# and a capture by the tools of an installed copy of the tree compared with
# the host's. Installs what it needs when it is missing
# (scripts/install-deps.sh --tests); where that is not possible it fails,
# naming what is missing: it never passes without running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
missing=()
for tool in aarch64-linux-gnu-g++ aarch64-linux-gnu-nm qemu-aarch64; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -e /lib/ld-linux-aarch64.so.1 ] || missing+=("the arm64 C library (libc6:arm64)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "aarch64 stage failed: missing ${missing[*]} (scripts/install-deps.sh --tests installs them)" >&2
  exit 1
fi
# The capture comparison runs the host's tools beside the AArch64 ones.
scripts/build.sh release deliverables
scripts/build.sh aarch64
echo "aarch64: linked for AArch64:"
for f in engine/libkelvra_vistacraft3.so bindings/panorama/libkelvra_vistacraft3_jni.so \
         bindings/gyrocombiner/libkelvra_gyrocombiner_jni.so hwseed/libhwseed.so entkey/libentkey.so \
         tools/kelvra_capture tools/kelvra_sweep; do
  path=build/aarch64/$f
  if ! readelf -h "$path" 2>/dev/null | grep -q "Machine: *AArch64"; then
    echo "aarch64 stage failed: $path is missing or not an AArch64 program" >&2
    exit 1
  fi
  echo "  $f"
done
echo "aarch64: tests left to x86 (build/aarch64/tests/x86_only.txt):"
sed -E 's/^[^:]+: ([^:]+).*/\1/' build/aarch64/tests/x86_only.txt | sort | uniq -c
( cd build/aarch64 && ctest -j "${KEL_JOBS:-$(nproc)}" --output-on-failure --timeout 900 )
echo "aarch64: the capture comparison, from an installed copy of the AArch64 tree:"
sed 's/^/  /' build/aarch64/tests/aarch64/capture.log
