#!/usr/bin/env bash
# The compiler stage: the release tree built by clang, the compiler of the
# phones' toolchain, on this machine (build/clang, the release tree's flags),
# every test of it run, and a capture by its tools over the first command's
# sweep compared with the GCC-built release tools' byte for byte
# (tests/aarch64/capture_matches_host.sh; both sides draw with Mesa's
# llvmpipe). Installs what it needs when it is missing
# (scripts/install-deps.sh --tests); where clang is still missing it fails,
# naming it: it never passes without running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
missing=()
for tool in clang clang++; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "clang stage failed: missing ${missing[*]} (scripts/install-deps.sh --tests installs them)" >&2
  exit 1
fi
export JAVA_HOME=${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
export EGL_PLATFORM=${EGL_PLATFORM:-surfaceless}
# None of the trees this builds is one for a coverage report: a test that
# checks less in such a program (tests/common/base/isqrt_exhaustive_test.cpp)
# fails instead when a stray profiling-runtime symbol makes it look like one.
export KEL_NOT_COVERAGE_TREE=1
# The GCC-built tools the capture is compared with.
scripts/build.sh release deliverables
scripts/build.sh clang
echo "clang: $(clang++ --version | head -1)"
( cd build/clang && ctest -j "${KEL_JOBS:-$(nproc)}" --output-on-failure --timeout 900 --no-tests=error )
echo "clang: the capture by the clang-built tools over the first command's sweep against the GCC-built tools':"
# Through variables: a process substitution would hide a failure, and empty
# options would compare another sweep than the first command's.
sweep_opts=$(scripts/first-capture.sh options sweep)
capture_opts=$(scripts/first-capture.sh options capture)
if [ -z "$sweep_opts" ] || [ -z "$capture_opts" ]; then
  echo "clang stage failed: scripts/first-capture.sh printed no sweep or capture options" >&2
  exit 1
fi
mapfile -t sweep <<<"$sweep_opts"
mapfile -t capture <<<"$capture_opts"
KEL_OTHER_SIDE=clang KEL_GALLIUM_DRIVER=llvmpipe tests/aarch64/capture_matches_host.sh \
  build/release/tools build/clang/tools build/clang/capture -- "${sweep[@]}" -- "${capture[@]}" | sed 's/^/  /'
