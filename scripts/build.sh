#!/usr/bin/env bash
# Configures and builds one tree: release (default), asan, tsan, aarch64, aarch64-clang
# or clang; every
# target, or only those named after the kind ("deliverables": the five
# libraries and the two tools).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift $(( $# > 0 ? 1 : 0 ))
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
# The compiler cache serves every clone of the tree: paths are taken relative
# to the top, so a fresh clone elsewhere reuses what an earlier build compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The test programs include a precompiled header; the cache can serve them
# only when told that its time and defines do not matter.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
release_opt=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The sanitizer trees are built at -O1 with line tables only: they compile much
# faster on a small machine and still run the suites quickly.
san_opt=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
case "$kind" in
  release) flags=("${release_opt[@]}") ;;
  # The phones' architecture, built as the release tree is (scripts/cross-aarch64.sh).
  aarch64) flags=("${release_opt[@]}" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake") ;;
  # The same built by clang for AArch64, the phones' own compiler and target.
  aarch64-clang) flags=("${release_opt[@]}" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu-clang.cmake") ;;
  # The release tree built by clang, the compiler of the phones' toolchain.
  clang) flags=("${release_opt[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  asan) flags=(-DKEL_SANITIZE=ON "${san_opt[@]}") ;;
  tsan) flags=(-DKEL_TSAN=ON "${san_opt[@]}") ;;
  *) echo "usage: $0 [release|asan|tsan|aarch64|aarch64-clang|clang]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "${KEL_JOBS:-$(nproc)}" "${targets[@]}"
