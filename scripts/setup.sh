#!/usr/bin/env bash
# A newcomer's first command: installs what is missing, builds every library,
# and runs the main job on the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
echo "built libraries:"
find build/release -maxdepth 3 -name 'lib*.so' -printf '  %p\n' | sort
