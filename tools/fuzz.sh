#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, 32-bit, ASan +
# UBSan) and runs each for SECONDS (default 20), starting from its seed
# corpus and its regression inputs. New inputs go to build/fuzz/work/<target>
# (the repository's corpus is only read). A crash, a sanitizer report, an
# input that hangs or one that passes the memory limit is saved as
# build/fuzz/artifacts/<target>-<kind>-<hash> and fails the run. Prints each
# target's executions per second and coverage (edges, features).
#
#   tools/fuzz.sh [SECONDS] [TARGET...]      (targets: tests/fuzz/CMakeLists.txt)
#   FUZZ_JOBS=N      build jobs (default: the number of processors)
#   FUZZ_PARALLEL=N  targets run at a time (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  read -r -a targets < <(sed -n 's/^set(FUZZ_TARGETS \(.*\))$/\1/p' tests/fuzz/CMakeLists.txt)
fi
tools/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"
mkdir -p build/fuzz/artifacts
# One target: its run, then its summary line in build/fuzz/<target>.summary.
fuzz_one() {
  local t=$1
  local work=build/fuzz/work/$t max_len log rc execs rate cov ft extra=()
  mkdir -p "$work"
  local dirs=("$work" "tests/fuzz/corpus/$t")
  [ -d "tests/fuzz/regress/$t" ] && dirs+=("tests/fuzz/regress/$t")
  # The longest input each entry takes (libFuzzer's default is the longest seed).
  case $t in
    param_image) max_len=27648 ;;  # the image area
    drive_eeprom) max_len=128 ;;
    serial_gateway) max_len=1024 ;;
    ecat_mailbox) max_len=780 ;;   # the receive mailbox
    coe_sdo) max_len=8192 ;;       # a few mailboxes of a segmented transfer
    soe_service) max_len=8192 ;;   # a few mailboxes of a fragmented transfer
    foe_service)
      max_len=8192 # a request and the packets of a file
      # A read of the parameter file has the database gather all its
      # parameters (some 900 element reads, 10 ms here against well under
      # 1 ms for the other requests): the schedule weighs inputs by their time.
      extra=(-entropic_scale_per_exec_time=1)
      ;;
    eoe_frames) max_len=8192 ;;    # the fragments of a few frames
    can_vehicle) max_len=2404 ;;   # a description of 2052 bytes and 32 frames
    process_data)
      max_len=208 # the head and two lists of 49 words
      # A list the drive stores costs its EEPROM page writes (about 35 ms of
      # board time), a refused one nothing: the schedule weighs inputs by
      # their time.
      extra=(-entropic_scale_per_exec_time=1)
      ;;
    link_blocks) max_len=2048 ;;   # 64 blocks of 32 bytes
    endat_answers) max_len=259 ;;  # the head and 64 memory words
    fw_container)
      max_len=8192 # the block size and a container of a few small files
      # A file that is programmed waits out the firmware's own pauses (the
      # bootloader's start, the safety card's chip-select pause: up to 2 s
      # of board time): the schedule weighs inputs by their time.
      extra=(-entropic_scale_per_exec_time=1)
      ;;
    hiperface_answers) max_len=1024 ;;  # the head, fields and replaced answers
    ssi_answers) max_len=1024 ;;   # 256 frames
    varan_service)
      max_len=4096 # a few mailboxes and datagrams
      # The switch to Boot-strap waits out the port service's 300 ms poll of
      # the state on the whole board (about 100 ms here), a parameter file
      # read the database's 10 ms: the schedule weighs inputs by their time.
      extra=(-entropic_scale_per_exec_time=1)
      ;;
    ip_services) max_len=8192 ;;   # a few datagrams and stream segments
    memory_monitor) max_len=224 ;; # 32 records of 7 bytes
    *) max_len=4096 ;;
  esac
  log=build/fuzz/$t.log
  echo "fuzz: $t for ${seconds} s"
  rc=0
  ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0:abort_on_error=1 \
    "build/fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -max_len="$max_len" \
    -artifact_prefix="build/fuzz/artifacts/$t-" -print_final_stats=1 "${extra[@]}" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-17s %10s execs %8s/s  cov %6s  ft %6s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$( ((rc)) && echo FAILED || echo ok)" >"build/fuzz/$t.summary"
  if ((rc)); then
    echo "fuzz: $t failed (exit $rc); the end of $log:"
    tail -60 "$log"
    ls build/fuzz/artifacts/"$t"-* 2>/dev/null || true
  fi
  return "$rc"
}

# FUZZ_PARALLEL targets at a time (each is one process).
pids=()
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= ${FUZZ_PARALLEL:-1})); do wait -n || true; done
  fuzz_one "$t" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
echo "---- fuzz summary (${seconds} s each) ----"
for t in "${targets[@]}"; do cat "build/fuzz/$t.summary"; done
exit "$status"
