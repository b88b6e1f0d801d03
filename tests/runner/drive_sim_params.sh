#!/bin/sh
# drive-sim --params and --set on a state folder: the table shows the
# variant's parameters; a refused write prints its code and text and leaves
# the folder as it was; a stored value is there at the next start.
set -eu
sim="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$sim" --state "$dir/state" --seconds 0 --params > "$dir/table"
grep -E '^S-0-0015 +Telegrammart-Par\. +6 ' "$dir/table"
grep -E '^497 parameters$' "$dir/table"
cp -r "$dir/state" "$dir/before"

rc=0
"$sim" --state "$dir/state" --seconds 0 --set S-0-0015=9 > "$dir/out" 2>&1 || rc=$?
cat "$dir/out"
[ "$rc" -eq 1 ]
grep -F -- '-21 Parameter zu gross' "$dir/out"
diff -r "$dir/before" "$dir/state"

"$sim" --state "$dir/state" --seconds 0 --set S-0-0015=3 --set S-0-0001=0.5
"$sim" --state "$dir/state" --seconds 0 --params > "$dir/table"
grep -E '^S-0-0015 +Telegrammart-Par\. +3 ' "$dir/table"
grep -E '^S-0-0001 +NC-Zykluszeit +0\.500 +ms ' "$dir/table"

# Loading the defaults: answered 0; the next run has the defaults again.
"$sim" --state "$dir/state" --seconds 0 --set S-0-0262=1 > "$dir/out" 2>&1
cat "$dir/out"
grep -F -- '--set S-0-0262=1 done' "$dir/out"
"$sim" --state "$dir/state" --seconds 0 --params > "$dir/table"
grep -E '^S-0-0015 +Telegrammart-Par\. +6 ' "$dir/table"
grep -E '^S-0-0001 +NC-Zykluszeit +1\.000 +ms ' "$dir/table"
