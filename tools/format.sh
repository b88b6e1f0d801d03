#!/usr/bin/env bash
# Formats the project's C++ sources with clang-format and .clang-format.
#   tools/format.sh [FILE...]          rewrite the files (default: every source)
#   tools/format.sh --check [FILE...]  list the files that are not formatted; exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
if (($#)); then
  # Only C++ sources: clang-format would also rewrite a Markdown or shell file it is given.
  files=()
  for f in "$@"; do
    case $f in
      *.cpp | *.h | *.cc | *.hpp) files+=("$f") ;;
      *) echo "tools/format.sh: $f is not a C++ source, left as it is" >&2 ;;
    esac
  done
  ((${#files[@]})) || exit 0
else
  mapfile -t files < <(git ls-files -- 'common/*.cpp' 'common/*.h' 'ctlfw/*.cpp' 'ctlfw/*.h' 'sysfw/*.cpp' \
    'sysfw/*.h' 'platform/*.cpp' 'platform/*.h' 'sim/*.cpp' 'sim/*.h' 'tests/*.cpp' 'tests/*.h')
fi
if ((!check)); then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! clang-format "$f" | cmp -s "$f" -; then
    echo "not formatted: $f"
    bad=1
  fi
done
exit "$bad"
