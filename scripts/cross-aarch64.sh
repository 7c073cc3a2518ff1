#!/usr/bin/env bash
# The phones' architecture stage, built by both compilers for AArch64 against
# Debian's arm64 packages (cmake/aarch64-linux-gnu*.cmake):
# - clang with the target aarch64-linux-gnu, the phones' own pair
#   (build/aarch64-clang): the five libraries and the two tools linked for
#   AArch64, their exports checked, and run under qemu-user every test that
#   needs no Java virtual machine, does not test what the renderer draws,
#   starts none of the tree's programs as a child process and links no peer
#   library built for the host only (the rule in tests/CMakeLists.txt; the
#   tests left to x86 are listed with their reasons in
#   build/aarch64-clang/tests/x86_only.txt), and a capture by the tools of an
#   installed copy of the tree compared with the host's byte for byte;
# - Debian's AArch64 GCC (build/aarch64): the five libraries and the two
#   tools, and their exports checked (with the library that the no-libm
#   check must fail on, tests/exports), so that both compilers keep building
#   for the phones' architecture.
# Installs what it needs when it is missing (scripts/install-deps.sh --tests);
# where that is not possible it fails, naming what is missing: it never passes
# without running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
missing=()
for tool in clang clang++ aarch64-linux-gnu-g++ aarch64-linux-gnu-nm qemu-aarch64; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -e /lib/ld-linux-aarch64.so.1 ] || missing+=("the arm64 C library (libc6:arm64)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "aarch64 stage failed: missing ${missing[*]} (scripts/install-deps.sh --tests installs them)" >&2
  exit 1
fi
jobs=${KEL_JOBS:-$(nproc)}
# None of the trees this builds is one for a coverage report: a test that
# checks less in such a program (tests/common/base/isqrt_exhaustive_test.cpp)
# fails instead when a stray profiling-runtime symbol makes it look like one.
# ctest hands the variable to qemu-user, and qemu-user to the program.
export KEL_NOT_COVERAGE_TREE=1

# Every deliverable of TREE is there and is an AArch64 program. What the
# libraries export is checked afterwards by the tree's exports entries: alone
# in GCC's tree, with the rest of the suite in clang's.
linked_for_aarch64() {
  local tree=$1 f path
  echo "aarch64: linked for AArch64 in $tree:"
  for f in engine/libkelvra_vistacraft3.so bindings/panorama/libkelvra_vistacraft3_jni.so \
           bindings/gyrocombiner/libkelvra_gyrocombiner_jni.so hwseed/libhwseed.so entkey/libentkey.so \
           tools/kelvra_capture tools/kelvra_sweep; do
    path=$tree/$f
    if ! readelf -h "$path" 2>/dev/null | grep -q "Machine: *AArch64"; then
      echo "aarch64 stage failed: $path is missing or not an AArch64 program" >&2
      exit 1
    fi
    echo "  $f"
  done
}

# The capture comparison runs the host's tools beside the AArch64 ones.
scripts/build.sh release deliverables

echo "aarch64: GCC ($(aarch64-linux-gnu-g++ --version | head -1)): the deliverables and their exports"
scripts/build.sh aarch64 deliverables kel_libm_user
linked_for_aarch64 build/aarch64
( cd build/aarch64 && ctest -j "$jobs" --output-on-failure -L exports --no-tests=error )

echo "aarch64: clang ($(clang++ --version | head -1), target aarch64-linux-gnu): every target and the suite"
scripts/build.sh aarch64-clang
linked_for_aarch64 build/aarch64-clang
echo "aarch64: tests left to x86 (build/aarch64-clang/tests/x86_only.txt):"
sed -E 's/^[^:]+: ([^:]+).*/\1/' build/aarch64-clang/tests/x86_only.txt | sort | uniq -c
( cd build/aarch64-clang && ctest -j "$jobs" --output-on-failure --timeout 900 --no-tests=error )
echo "aarch64: the capture comparison, from an installed copy of the clang-built AArch64 tree:"
sed 's/^/  /' build/aarch64-clang/tests/aarch64/capture.log
