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
counts=$("$bin" "$ms")
get() { awk -v k="$1" '$1 == k {print $2}' <<<"$counts"; }
cost() {
  valgrind --tool=callgrind --callgrind-out-file="$out/$1.out" --collect-atstart=no \
    --toggle-collect="$2" "$bin" "$ms" >/dev/null 2>&1
  callgrind_annotate "$out/$1.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}
soll=$(cost soll '(anonymous namespace)::CountSoll(void*)')
ist=$(cost ist '(anonymous namespace)::CountIst(void*)')
mdt=$(cost mdt 'sysfw::SoE_CopyMDT()')
at=$(cost at 'sysfw::SoE_CopyAT()')
echo "EtherCAT cyclic hooks, host instructions (ecat-bench, $ms ms in Op, MDT $(get mdt_words) words, AT $(get at_words) words):"
echo "  pfOptCopySoll (SoE_Cyclic):       $((soll / $(get soll_calls))) per call over $(get soll_calls) calls"
echo "  pfOptCopyIst (SoE_CopyAT_Later):  $((ist / $(get ist_calls))) per call over $(get ist_calls) calls"
echo "  of them the MDT copy (SoE_CopyMDT): $((mdt / $(get mdt_copies_all))) per copy over $(get mdt_copies_all) copies"
echo "  of them the AT copy (SoE_CopyAT):   $((at / $(get at_copies_all))) per copy over $(get at_copies_all) copies"
