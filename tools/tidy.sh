#!/usr/bin/env bash
# clang-tidy (.clang-tidy) and cppcheck over the project's sources, by the
# compile commands of the test build (configure it first: cmake --preset test).
#   tools/tidy.sh [REGEX]   only the files whose path matches REGEX
# Prints the findings; exit 1 if there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
db=build/test
[ -f "$db/compile_commands.json" ] || { echo "tidy: configure the test build first (cmake --preset test)" >&2; exit 2; }
paths='common|ctlfw|sysfw|platform|sim'
filter=${1:-"/($paths)/"}
# cppcheck names files relative to the project.
cpp_filter=${1:-"^($paths)/"}
jobs=${TIDY_JOBS:-8}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Sanitizer options mean nothing to the analysis; gcc's own options (the
# sanitizer build's inlining limits) are unknown to clang.
run-clang-tidy -quiet -j "$jobs" -p "$db" -extra-arg=-fno-sanitize=all -extra-arg=-Wno-unused-command-line-argument "$filter" >"$out" 2>/dev/null || true
status=0
# One line per finding (a header's finding comes once, not per file that includes it).
if sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E "(warning|error):" | sort -u | grep .; then status=1; fi
findings=$(cppcheck --quiet --project="$db/compile_commands.json" --file-filter='*' -j "$jobs" \
  --enable=warning,portability --inline-suppr --suppress=missingIncludeSystem \
  -i build -i tests 2>&1 | grep -E "$cpp_filter" || true)
if [ -n "$findings" ]; then
  echo "$findings"
  status=1
fi
exit "$status"
