#!/usr/bin/env bash
# Installs the Debian packages that are missing, only those.
#   install-deps.sh          what building the five libraries and the two tools needs
#   install-deps.sh --tests  that, and what building and running every test and benchmark needs
set -euo pipefail
# The libraries: the compiler and build tools, OpenSSL's libcrypto, the JDK
# (JNI headers and javac for the bindings), EGL and GLES with Mesa's software
# driver, Highway; the tools: libjpeg and libpng.
pkgs=(cmake ninja-build g++ ccache pkg-config binutils
      libssl-dev openjdk-17-jdk-headless
      libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libhwy-dev
      libjpeg62-turbo-dev libpng-dev)
case "${1:-}" in
  "") ;;
  # The tests and benchmarks: GoogleTest and Google Benchmark; the peer
  # libraries the tests take as oracles (OpenCV, libyuv, FFmpeg's libavutil,
  # Eigen); exiv2 and xmllint to read the gallery metadata back; python3 for
  # generated tables and as the random generator test's oracle (the standard
  # library's Mersenne Twister); for the AArch64 stage the cross compiler,
  # qemu and the arm64 builds of what the libraries, tools and their tests
  # link (installed beside the host's: the arm64 architecture is added to
  # dpkg's list); for the clang stage clang (it compiles against GCC's C++
  # library, installed with g++) and its runtime for coverage counters (the
  # coverage test links it).
  --tests) pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev libopencv-dev libavutil-dev
                  libeigen3-dev python3 exiv2 libxml2-utils clang libclang-rt-dev
                  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
                  libc6:arm64 libssl-dev:arm64 libegl-dev:arm64 libgles-dev:arm64 libopengl-dev:arm64
                  libegl-mesa0:arm64 libgl1-mesa-dri:arm64 libhwy-dev:arm64
                  libjpeg62-turbo-dev:arm64 libpng-dev:arm64 libgtest-dev:arm64) ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "adding the arm64 architecture to dpkg (its packages install beside the host's)"
    $sudo_cmd dpkg --add-architecture arm64
  fi
  $sudo_cmd apt-get update -qq
  # Through env, so that sudo (which drops the caller's environment by
  # default) hands the setting on: an upgrade that asks a question would
  # otherwise stop at a prompt. dpkg asks on its own when the package changes a
  # configuration file that was changed here: it takes its default answer where
  # it has one and otherwise keeps the file as it is, without asking.
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"
fi
