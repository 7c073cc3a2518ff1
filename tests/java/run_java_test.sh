#!/usr/bin/env bash
# Runs one Java test class under -Xcheck:jni. It fails when the program fails or
# when the JVM prints any JNI warning.
# usage: run_java_test.sh <java> <class dir> <library path> <main class> [args...]
set -uo pipefail
java=$1 classes=$2 libpath=$3
shift 3
# The platform choice every host program here makes before its first EGL
# call: Mesa's surfaceless one when none is chosen and no display server answers.
if [ -n "${KEL_EGL_PLATFORM_TOOL:-}" ] && [ -z "${EGL_PLATFORM+set}" ]; then
  platform=$("$KEL_EGL_PLATFORM_TOOL")
  [ -n "$platform" ] && export EGL_PLATFORM="$platform"
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$java" -Xcheck:jni -ea -Djava.library.path="$libpath" -cp "$classes" "$@" >"$out" 2>&1
rc=$?
cat "$out"
if grep -q "WARNING" "$out"; then
  echo "FAILED: the JVM printed a warning (see above)"
  exit 1
fi
exit $rc
