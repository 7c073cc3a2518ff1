#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ ccache pkg-config binutils
      libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev libssl-dev openjdk-17-jdk-headless
      libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
      libopencv-dev libavutil-dev libeigen3-dev python3
      libjpeg62-turbo-dev libpng-dev exiv2 libxml2-utils
      libhwy-dev g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
