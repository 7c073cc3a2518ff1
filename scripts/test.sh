#!/usr/bin/env bash
# Runs every test: the release build, the address and undefined-behaviour
# sanitizer build, and the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
export EGL_PLATFORM=${EGL_PLATFORM:-surfaceless}
jobs=${KEL_JOBS:-$(nproc)}
for kind in release asan tsan; do
  echo "=== $kind build"
  scripts/build.sh "$kind"
  label=()
  [ "$kind" = tsan ] && label=(-L threads)
  ( cd "build/$kind" && ctest -j "$jobs" --output-on-failure --timeout 900 "${label[@]}" )
done
