#!/usr/bin/env bash
# Runs every test: installs what the tests need when it is missing, then the
# release build, the address and undefined-behaviour sanitizer build, the
# threaded tests under ThreadSanitizer, the same tree built for AArch64 by
# clang, the phones' compiler (the libraries, the tools and the tests that
# run there, under qemu-user), with GCC's AArch64 deliverables beside it, and
# the release tree built by clang (every test, and its capture against the
# GCC-built tools').
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
export EGL_PLATFORM=${EGL_PLATFORM:-surfaceless}
# None of the trees this builds is one for a coverage report: a test that
# checks less in such a program (tests/common/base/isqrt_exhaustive_test.cpp)
# fails instead when a stray profiling-runtime symbol makes it look like one.
export KEL_NOT_COVERAGE_TREE=1
jobs=${KEL_JOBS:-$(nproc)}
for kind in release asan tsan; do
  echo "=== $kind build"
  scripts/build.sh "$kind"
  label=()
  [ "$kind" = tsan ] && label=(-L threads)
  ( cd "build/$kind" && ctest -j "$jobs" --output-on-failure --timeout 900 --no-tests=error "${label[@]}" )
done
echo "=== aarch64 stage"
scripts/cross-aarch64.sh
echo "=== clang stage"
scripts/clang-stage.sh
