#!/bin/bash
# Host instructions per emulated frame, counted under qemu-arm by an
# instruction-counting plugin: a figure that repeats exactly from run to run,
# unlike wall time on a shared machine. Run by hand after a build:
#
#   bench/run.sh [--build DIR] [--keep] [WORKLOAD...]
#
# For each workload of bench/workloads.txt (or only the named ones) the
# emulator runs the DS program twice in fresh working directories, quitting
# through a played-back quit hotkey at frame FRAMES and at frame 0; the
# difference divided by FRAMES is the cost of one frame. A workload with a
# native program runs it for FRAMES loops and for 0 the same way, and the
# table shows the ratio. See bench/README.md.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
keep=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "${2:?--build needs a directory}" && pwd) || exit 1; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

workloads="$root/bench/workloads.txt"
timeout_seconds=${KELVASH_BENCH_TIMEOUT:-1800}
# CONTROL_INDEX_QUIT in src/config.h (pinned by tests/bench_workload_test.cpp).
quit_control_index=26

fail() {
  echo "bench/run.sh: $*" >&2
  exit 1
}

# The plugin's source lives in the shared tools beside the checkout; a git
# worktree looks beside its main checkout too.
find_plugin_source() {
  local candidates=("$root/../shared/tools/insncount.c")
  local common
  common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) &&
    candidates+=("$(dirname "$common")/../shared/tools/insncount.c")
  for candidate in "${candidates[@]}"; do
    if [ -f "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  fail "the instruction-counting plugin's source is missing: expected ${candidates[*]}" \
    "(the shared tools directory belongs beside the checkout, as ../shared)."
}

build_plugin() {
  local source
  source=$(find_plugin_source) || exit 1
  plugin="$build/bench/insncount.so"
  mkdir -p "$build/bench" || exit 1
  if [ ! -f "$plugin" ] || [ "$source" -nt "$plugin" ]; then
    command -v gcc > /dev/null || fail "gcc (the host compiler) is needed to build the plugin."
    gcc -O2 -shared -fPIC -fvisibility=hidden -o "$plugin" "$source" ||
      fail "building the plugin from $source failed."
  fi
}

# The emulator presents every frame in a window. The runs get their own small
# X server (Xvfb, 320x240) with Mesa's plain software renderer (one thread;
# llvmpipe's generated code samples wrongly under qemu-arm), so that the
# presenting cost stays small and repeats exactly; it is part of the figures.
start_private_display() {
  command -v Xvfb > /dev/null || fail "Xvfb is needed (scripts/install-deps.sh installs it)."
  local display_file
  display_file=$(mktemp) || exit 1
  exec 3>"$display_file"
  Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  trap 'kill "$xvfb_pid" 2> /dev/null' EXIT
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  [ -s "$display_file" ] || fail "Xvfb did not start."
  export DISPLAY=":$(head -n1 "$display_file")"
  export GALLIUM_DRIVER=softpipe
  rm -f "$display_file"
}

# One little-endian 32-bit word as raw bytes.
write_u32() {
  local value=$1 byte
  for shift in 0 8 16 24; do
    byte=$(( (value >> shift) & 0xFF ))
    printf "\\$(printf '%03o' "$byte")"
  done
}

# One input record (frame, control bits with bit 31 = touching, touch x, y):
# the quit control held from frame $2 on.
write_quit_record() {
  {
    write_u32 "$2"
    write_u32 $(( 1 << quit_control_index ))
    printf '\000\000'
  } > "$1"
}

new_run_directory() {
  mktemp -d "${TMPDIR:-/tmp}/kelvash-bench.XXXXXX" || fail "no temporary directory."
}

finish_run_directory() {
  if [ "$keep" = 1 ]; then
    echo "  kept $1" >&2
  else
    rm -rf "$1"
  fi
}

# Reads "insns N" from the plugin's output file.
read_count() {
  local count
  count=$(awk '$1 == "insns" { print $2 }' "$1" 2>/dev/null)
  [ -n "$count" ] || return 1
  echo "$count"
}

# Host instructions of one emulator run of image $1 quitting at frame $2.
count_emulator_run() {
  local image=$1 quit_frame=$2 dir status count
  dir=$(new_run_directory) || exit 1
  mkdir -p "$dir/system" "$dir/config"
  cp "$build/system/kelvash_bios_arm9.bin" "$build/system/kelvash_bios_arm7.bin" "$dir/system/" ||
    fail "the BIOS images are missing from $build/system."
  printf 'frameskip_type = 0\nenable_sound = 0\n' > "$dir/config/kelvash.cfg"
  write_quit_record "$dir/quit.ir" "$quit_frame"
  (cd "$dir" && timeout "$timeout_seconds" qemu-arm -plugin "$plugin,out=$dir/count.txt" -L / \
    "$build/kelvash" --fast-forward --input-playback quit.ir "$image" > output.txt 2>&1)
  status=$?
  if [ "$status" != 0 ] || ! count=$(read_count "$dir/count.txt"); then
    [ "$status" = 124 ] && status="124 (over KELVASH_BENCH_TIMEOUT, $timeout_seconds s)"
    echo "bench/run.sh: $(basename "$image") quitting at frame $quit_frame ended with status" \
      "$status; last lines of its output:" >&2
    tail -5 "$dir/output.txt" >&2
    keep=1 finish_run_directory "$dir"
    return 1
  fi
  finish_run_directory "$dir"
  echo "$count"
}

# Host instructions of one native run of program $1 for $2 loops.
count_native_run() {
  local program=$1 loops=$2 dir status count
  dir=$(new_run_directory) || exit 1
  (cd "$dir" && timeout "$timeout_seconds" qemu-arm -plugin "$plugin,out=$dir/count.txt" -L / \
    "$program" "$loops" > output.txt 2>&1)
  status=$?
  if [ "$status" != 0 ] || ! count=$(read_count "$dir/count.txt"); then
    echo "bench/run.sh: $(basename "$program") $loops ended with status $status." >&2
    keep=1 finish_run_directory "$dir"
    return 1
  fi
  finish_run_directory "$dir"
  echo "$count"
}

# "ok" or "over" for a target of workloads.txt, from the figures of a row.
judge_target() {
  local target=$1 per_frame=$2 ratio=$3
  case "$target" in
    ratio\<=*)
      if [ "$ratio" = - ]; then echo "no guest work"; return; fi
      awk -v r="$ratio" -v t="${target#ratio<=}" 'BEGIN { print (r <= t) ? "ok" : "over" }' ;;
    frame\<=*) [ "$per_frame" -le "${target#frame<=}" ] && echo ok || echo over ;;
    *) echo - ;;
  esac
}

selected() {
  [ ${#names[@]} = 0 ] && return 0
  for wanted in "${names[@]}"; do [ "$wanted" = "$1" ] && return 0; done
  return 1
}

declare -A lines per_frame_of start_of
order=()

load_workloads() {
  local name rest
  while read -r name rest; do
    case "$name" in ''|\#*) continue ;; esac
    [ -z "${lines[$name]+set}" ] || fail "workload $name is listed twice in $workloads."
    lines[$name]="$rest"
    order+=("$name")
  done < "$workloads"
}

# Measures the emulator side of workload $1 once: sets per_frame_of and
# start_of (runs in the main shell, so that a baseline is measured once).
measure_emulator() {
  local name=$1 image frames full start
  [ -n "${per_frame_of[$name]+set}" ] && return 0
  [ -n "${lines[$name]+set}" ] || fail "no workload named $name in $workloads."
  read -r image frames _ <<< "${lines[$name]}"
  [[ "$frames" =~ ^[1-9][0-9]*$ ]] || fail "workload $name: frames must be a positive number."
  [ -f "$build/guest/$image" ] || fail "workload $name: $build/guest/$image is missing."
  echo "measuring $name ($frames frames)" >&2
  full=$(count_emulator_run "$build/guest/$image" "$frames") || return 1
  start=$(count_emulator_run "$build/guest/$image" 0) || return 1
  per_frame_of[$name]=$(( (full - start) / frames ))
  start_of[$name]=$start
}

# One row of the table for workload $1, into $row.
measure_row() {
  local name=$1 image frames native baseline target
  local per_frame work native_per_frame=- ratio=- native_full native_start
  read -r image frames native baseline target _ <<< "${lines[$name]}"
  measure_emulator "$name" || return 1
  per_frame=${per_frame_of[$name]}
  work=-
  if [ "${baseline:--}" != - ]; then
    measure_emulator "$baseline" || return 1
    work=$(( per_frame - per_frame_of[$baseline] ))
  fi
  if [ "${native:--}" != - ]; then
    [ -x "$build/bench/$native" ] || fail "workload $name: $build/bench/$native is missing."
    native_full=$(count_native_run "$build/bench/$native" "$frames") || return 1
    native_start=$(count_native_run "$build/bench/$native" 0) || return 1
    native_per_frame=$(( (native_full - native_start) / frames ))
    # No work left over the baseline: guest code did not run.
    [ "$work" = - ] && work=$per_frame
    if [ "$work" -gt 0 ] && [ "$native_per_frame" -gt 0 ]; then
      ratio=$(awk -v a="$work" -v b="$native_per_frame" 'BEGIN { printf "%.2f", a / b }')
    fi
  fi
  row=$(printf '%-16s %6s %12s %12s %12s %12s %6s  %-14s %s' "$name" "$frames" \
    "${start_of[$name]}" "$per_frame" "$work" "$native_per_frame" "$ratio" "${target:--}" \
    "$(judge_target "${target:--}" "$per_frame" "$ratio")")
}

[ -x "$build/kelvash" ] || fail "$build/kelvash is missing: build first (see README.md)."
[ -f "$workloads" ] || fail "$workloads is missing."
command -v qemu-arm > /dev/null || fail "qemu-arm is needed."
build_plugin
load_workloads
start_private_display
for name in "${names[@]}"; do
  [ -n "${lines[$name]+set}" ] || fail "no workload named $name in $workloads."
done

rows=()
failed=0
for name in "${order[@]}"; do
  selected "$name" || continue
  if measure_row "$name"; then rows+=("$row"); else failed=1; fi
done

[ ${#rows[@]} -gt 0 ] || fail "no workload measured."
echo
echo "Host instructions per emulated frame (ARM instructions counted under qemu-arm)"
printf '%-16s %6s %12s %12s %12s %12s %6s  %-14s %s\n' workload frames start-up per-frame \
  work/frame native/frame ratio target result
for row in "${rows[@]}"; do echo "$row"; done
exit "$failed"
