#!/usr/bin/env bash
# The phones' architecture stage: the same tree as the host builds, configured
# with the AArch64 cross compiler (cmake/aarch64-linux-gnu.cmake): the
# libraries from their own definitions and options, and every test labelled
# "simd", run under qemu-user. Skipped (success) when the cross compiler or
# qemu is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null; then
  echo "aarch64 stage skipped: g++-aarch64-linux-gnu or qemu-user is not installed"
  exit 0
fi
scripts/build.sh aarch64
( cd build/aarch64 && ctest -j "${KEL_JOBS:-$(nproc)}" --output-on-failure --timeout 900 )
