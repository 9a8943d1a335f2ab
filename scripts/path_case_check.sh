#!/usr/bin/env bash
# Fails when two paths of the tree differ only in case (ui/Main.cpp beside ui/main.cpp): a
# checkout on a case-insensitive file system (Windows, macOS) cannot hold both, and one would
# silently overwrite the other. Checks every tracked file and every folder above one.
# Usage: path_case_check.sh [REPO]   (default: the repository this script is in)
set -euo pipefail

repo=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# Every tracked path and each of its parent folders, once.
paths=$(git -C "$repo" ls-files | awk -F/ '{
  path = ""
  for (i = 1; i <= NF; i++) { path = (i == 1 ? $i : path "/" $i); print path }
}' | sort -u)

clashes=$(printf '%s\n' "$paths" | awk '{
  key = tolower($0)
  if (key in seen) print seen[key] "  <->  " $0
  else seen[key] = $0
}')

if [[ -n $clashes ]]; then
  echo "paths that differ only in case:"
  printf '  %s\n' "$clashes"
  exit 1
fi
echo "no two paths differ only in case ($(printf '%s\n' "$paths" | wc -l) paths)"
