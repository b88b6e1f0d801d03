#!/usr/bin/env bash
# Host instructions of the EtherCAT option's cyclic hooks with 80-word lists:
# the output hook (pfOptCopySoll, SoE_Cyclic: the MDT into the parameters)
# and the input hook (pfOptCopyIst, SoE_CopyAT_Later: the actual values into
# the AT), counted by callgrind over ecat-bench's cycles in Op on the
# optimised 32-bit build. Argument: milliseconds of cycling (default 2000).
set -euo pipefail
cd "$(dirname "$0")/.."
ms=${1:-2000}
# ECAT_BENCH: an ecat-bench already built (an optimised build of another preset).
bin=${ECAT_BENCH:-}
if [ -z "$bin" ]; then
  cmake --preset sim >/dev/null
  cmake --build --preset sim --target ecat-bench >/dev/null
  bin=build/sim/sim/ecat-bench
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One run: only the hooks' calls are collected, from Op on (the bench zeroes
# the counts there); inclusive costs per function.
valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" --collect-atstart=no \
  --toggle-collect='sysfw::SoE_Cyclic(void*)' --toggle-collect='sysfw::SoE_CopyAT_Later(void*)' \
  "$bin" "$ms" >"$out/counts" 2>/dev/null
counts=$(cat "$out/counts")
get() { awk -v k="$1" '$1 == k {print $2}' <<<"$counts"; }
callgrind_annotate --inclusive=yes --threshold=100 "$out/cg.out" >"$out/annotated" 2>/dev/null
cost() { awk -v f="$1" 'index($0, f) {gsub(",", "", $1); print $1; exit}' "$out/annotated"; }
soll=$(cost 'sysfw::SoE_Cyclic(void*)')
ist=$(cost 'sysfw::SoE_CopyAT_Later(void*)')
mdt=$(cost 'sysfw::SoE_CopyMDT()')
at=$(cost 'sysfw::SoE_CopyAT()')
echo "EtherCAT cyclic hooks, host instructions (ecat-bench, $ms ms in Op, MDT $(get mdt_words) words, AT $(get at_words) words):"
echo "  pfOptCopySoll (SoE_Cyclic):         $((soll / $(get soll_calls))) per call over $(get soll_calls) calls"
echo "  pfOptCopyIst (SoE_CopyAT_Later):    $((ist / $(get ist_calls))) per call over $(get ist_calls) calls"
echo "  of them the MDT copy (SoE_CopyMDT): $((mdt / $(get mdt_copies))) per copy over $(get mdt_copies) copies"
echo "  of them the AT copy (SoE_CopyAT):   $((at / $(get at_copies))) per copy over $(get at_copies) copies"
