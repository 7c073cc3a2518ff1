#!/usr/bin/env bash
# The capture comparison with the AArch64 tools of an installed copy of the
# AArch64 tree, as they would be shipped: installed into a fresh folder
# outside the build tree, where no file may name the build or source tree and
# the tools find their libraries by their own run paths. What the comparison
# prints is also kept in WORK_DIR.log.
#   from_installed_copy.sh CMAKE READELF AARCH64_TREE SOURCE_DIR HOST_TOOLS_DIR WORK_DIR EMULATOR... [-- ...]
set -euo pipefail
[ $# -ge 7 ] || { echo "usage: $0 CMAKE READELF AARCH64_TREE SOURCE_DIR HOST_TOOLS_DIR WORK_DIR EMULATOR..." >&2; exit 2; }
cmake=$1 readelf=$2 tree=$(realpath "$3") source=$(realpath "$4") host=$5 work=$6
shift 6
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
unset LD_LIBRARY_PATH
here=$(dirname "$0")
{
  "$cmake" --install "$tree" --prefix "$copy" >/dev/null
  echo "the AArch64 tools run from an installed copy of $tree in $copy/bin"
  "$here/../install/no_tree_names.sh" "$readelf" "$copy" "$tree" "$source"
  "$here/capture_matches_host.sh" "$host" "$copy/bin" "$work" "$@"
} 2>&1 | tee "$work.log"
