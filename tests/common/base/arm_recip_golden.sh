#!/bin/sh
# Rebuilds arm_recip_golden.inc: a static AArch64 program run under user-mode
# emulation (Debian packages g++-aarch64-linux-gnu and qemu-user). Run from this
# folder:  sh arm_recip_golden.sh
set -eu
out=$(mktemp -d)
aarch64-linux-gnu-g++ -O2 -static -std=c++17 -o "$out/golden" arm_recip_golden.cpp
qemu-aarch64 "$out/golden" > arm_recip_golden.inc
rm -rf "$out"
