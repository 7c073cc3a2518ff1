#!/usr/bin/env bash
# The engine's folders stand in floors, bottom to top: registration; render
# and alignkit; merger; finish; api. A file under engine/<folder> includes
# headers of its own folder or of a lower floor only. Prints every include
# that points up (or sideways, or into a folder without a floor) and fails.
# usage: check-layers.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
declare -A floor=([registration]=0 [render]=1 [alignkit]=1 [merger]=2 [finish]=3 [api]=4)
bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$root"/engine/}
  folder=${rel%%/*}
  [ "$folder" = "$rel" ] && continue  # engine/CMakeLists.txt and the like
  if [ -z "${floor[$folder]+set}" ]; then
    echo "engine/$rel: the folder $folder has no floor in scripts/check-layers.sh"
    bad=1
    continue
  fi
  while IFS= read -r line; do
    target=${line#*\"engine/}
    to=${target%%/*}
    if [ "$to" = "$folder" ]; then continue; fi
    if [ -n "${floor[$to]+set}" ] && [ "${floor[$to]}" -lt "${floor[$folder]}" ]; then continue; fi
    echo "engine/$rel includes engine/${target%\"*}: $to is not below $folder"
    bad=1
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"engine/' "$file" || true)
done < <(find "$root/engine" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.inc' \) -print0)
exit $bad
