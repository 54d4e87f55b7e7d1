#!/usr/bin/env bash
# Fuzzes the readers of outside input on the build machine: configures the
# host build in build-host/ with clang and libFuzzer, builds the targets,
# writes the seed corpora and runs each target for the given seconds
# (default 60). The targets that need the machine record (savestate_sections
# and lua_hook) build for armhf in build-host/armhf/ and run under qemu-arm.
# Found inputs stay in build-host/fuzz-corpus/<target>/ for the next run;
# crashes go to build-host/fuzz-crashes/. Exits 1 when any target crashed.
# FUZZ_PARALLEL=n runs n targets at once (default 1); FUZZ_TARGETS picks
# targets (default all).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-host"
parallel=${FUZZ_PARALLEL:-1}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKELVASH_HOST_FUZZ=ON >/dev/null || exit 1
# Only the fuzz programs and their seed writer: the rest of the host build
# (its tests) has no part in fuzzing and must not stop it.
cmake --build "$build" -j4 --target fuzz_programs >/dev/null ||
  { cmake --build "$build" -j1 --target fuzz_programs; exit 1; }
"$build/host/fuzz/fuzz_seeds" "$build/fuzz-seeds" || exit 1

targets=${FUZZ_TARGETS:-"zip 7z rar nds_file game_database backup config cheat_database cheat savestate savestate_sections lua_hook machine_stores geometry browser_cache text_latin1 kfx gba_gamepak input_record"}
machine_targets=" savestate_sections lua_hook machine_stores "
mkdir -p "$build/fuzz-crashes" "$build/fuzz-logs"

# The machine is reached at fixed offsets from 32-bit host pointers: its
# targets are armhf programs, built by clang with the armhf libFuzzer.
armhf="$build/armhf"
needs_machine=0
for target in $targets; do
  [[ "$machine_targets" == *" $target "* ]] && needs_machine=1
done
if [ "$needs_machine" = 1 ]; then
  cmake -S "$root" -B "$armhf" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-clang-toolchain.cmake" \
    -DKELVASH_ARMHF_FUZZ=ON >/dev/null || exit 1
  cmake --build "$armhf" -j4 --target fuzz_machine_programs >/dev/null ||
    { cmake --build "$armhf" -j1 --target fuzz_machine_programs; exit 1; }
  # The machine's start-up reports the missing sound device on standard error.
  qemu-arm -L / "$armhf/host/fuzz/machine/fuzz_savestate_sections_seeds" \
    "$build/fuzz-seeds/savestate_sections" 2>"$build/fuzz-logs/savestate_sections_seeds.log" ||
    { cat "$build/fuzz-logs/savestate_sections_seeds.log"; exit 1; }
fi

run_one() {
  local target=$1
  local corpus="$build/fuzz-corpus/$target"
  local program=("$build/host/fuzz/fuzz_$target")
  local timeout=10
  if [[ "$machine_targets" == *" $target "* ]]; then
    program=(qemu-arm -L / "$armhf/host/fuzz/machine/fuzz_$target")
    # Under qemu with the checks, a state whose DTCM window spans the whole
    # 4 GB space (as CP15 allows) takes about 10 s: every page-table entry
    # is rewritten several times by the load and by its rollback.
    timeout=60
  fi
  mkdir -p "$corpus"
  # The loaders print to standard output, which the targets silence;
  # libFuzzer's own report is on standard error.
  "${program[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout="$timeout" -rss_limit_mb=4096 -artifact_prefix="$build/fuzz-crashes/$target-" \
    "$corpus" "$build/fuzz-seeds/$target" >"$build/fuzz-logs/$target.log" 2>&1
  echo $? >"$build/fuzz-logs/$target.status"
}

running=0
for target in $targets; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
total=0
for target in $targets; do
  log="$build/fuzz-logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=${runs:-0}
  total=$((total + runs))
  if [ "$(cat "$build/fuzz-logs/$target.status")" = "0" ]; then
    printf '%-19s ok      %12s executions\n' "$target" "$runs"
  else
    failed=1
    printf '%-19s CRASHED %12s executions (see %s)\n' "$target" "$runs" "$log"
    grep -m3 -E '^==[0-9]+==ERROR|SUMMARY|Test unit written' "$log" | sed 's/^/    /'
  fi
done
echo "total               $total executions in ${seconds} s per target"
exit "$failed"
