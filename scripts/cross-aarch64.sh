#!/usr/bin/env bash
# The phones' architecture stage: builds the common library, the engine's image
# kernels and every test labelled "simd" with the AArch64 cross compiler and
# runs them under qemu-user. Skipped (success) when the cross compiler or qemu
# is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null; then
  echo "aarch64 stage skipped: g++-aarch64-linux-gnu or qemu-user is not installed"
  exit 0
fi
jobs=${KEL_JOBS:-$(nproc)}
cmake -S cmake/cross -B build/aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build build/aarch64 -j "$jobs"
( cd build/aarch64 && ctest -j "$jobs" --output-on-failure --timeout 900 )
