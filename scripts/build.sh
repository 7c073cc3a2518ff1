#!/usr/bin/env bash
# Configures and builds one tree: release (default), asan or tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
case "$kind" in
  release) flags=() ;;
  asan) flags=(-DKEL_SANITIZE=ON) ;;
  tsan) flags=(-DKEL_TSAN=ON) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
