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
for dir in "$root"/engine/*/; do
  folder=$(basename "$dir")
  if [ -z "${floor[$folder]+set}" ]; then
    echo "engine/$folder: this folder has no floor in scripts/check-layers.sh"
    bad=1
  fi
done
while IFS= read -r hit; do
  file=${hit%%:*}
  rel=${file#"$root"/engine/}
  folder=${rel%%/*}
  target=${hit#*\"engine/}
  target=${target%%\"*}
  to=${target%%/*}
  [ "$to" = "$folder" ] && continue
  if [ -n "${floor[$folder]+set}" ] && [ -n "${floor[$to]+set}" ] && [ "${floor[$to]}" -lt "${floor[$folder]}" ]; then
    continue
  fi
  echo "engine/$rel includes engine/$target: $to is not below $folder"
  bad=1
done < <(grep -rE --include='*.h' --include='*.cpp' --include='*.cc' --include='*.c' --include='*.inc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"engine/' "$root/engine" || true)
exit $bad
