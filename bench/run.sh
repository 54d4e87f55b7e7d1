#!/bin/bash
# Host instructions per emulated frame, counted under qemu-arm by an
# instruction-counting plugin: a figure that repeats exactly from run to run,
# unlike wall time on a shared machine. Run by hand after a build:
#
#   bench/run.sh [--build DIR] [--keep] [--frames N] [WORKLOAD...]
#
# For each workload of bench/workloads.txt (or only the named ones) the
# emulator runs the DS program twice in fresh working directories, quitting
# through a played-back quit hotkey at frame FRAMES and at frame 0; the
# difference divided by FRAMES is the cost of one frame. A workload with a
# native program runs it for FRAMES loops and for 0 the same way, and the
# table shows the ratio. Besides the shared instruction counter each run
# loads bench/insnsplit.c, which splits the count by code region (the
# emulator's own code against the display libraries) and by thread; the
# targets apply to the emulator's own figure. See bench/README.md.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
keep=0
frames_override=
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "${2:?--build needs a directory}" && pwd) || exit 1; shift 2 ;;
    --keep) keep=1; shift ;;
    --frames) frames_override=${2:?--frames needs a number}; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# Builds plugin $2 from source $1 when it is missing or older.
build_one_plugin() {
  local source=$1 target=$2
  if [ ! -f "$target" ] || [ "$source" -nt "$target" ]; then
    command -v gcc > /dev/null || fail "gcc (the host compiler) is needed to build the plugins."
    gcc -O2 -shared -fPIC -fvisibility=hidden -o "$target" "$source" ||
      fail "building the plugin from $source failed."
  fi
}

build_plugin() {
  local source
  source=$(find_plugin_source) || exit 1
  plugin="$build/bench/insncount.so"
  split_plugin="$build/bench/insnsplit.so"
  mkdir -p "$build/bench" || exit 1
  build_one_plugin "$source" "$plugin"
  build_one_plugin "$root/bench/insnsplit.c" "$split_plugin"
}

# Both plugins in one run. qemu calls the later one's exit hook first: the
# split writes its report and leaves the exit to the shared counter.
plugin_arguments() {
  echo "-plugin $plugin,out=$1/count.txt -plugin $split_plugin,out=$1/split.txt,chain=1"
}

# The emulator presents every frame in a window. The runs get their own small
# X server (Xvfb, 320x240) with Mesa's plain software renderer (one thread;
# llvmpipe's generated code samples wrongly under qemu-arm), so that the
# presenting cost stays small and repeats exactly; it is counted apart (the
# graphics column), since a board presents on its GPU. -noreset keeps the
# server from starting over between one run and the next.
start_private_display() {
  # shellcheck source=scripts/private-display.sh
  . "$root/scripts/private-display.sh"
  private_display_start 320x240 -noreset || fail "no private X server."
  trap 'kill "$private_display_pid" 2> /dev/null' EXIT
  export GALLIUM_DRIVER=softpipe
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

# The split of a run as one line of words "THREAD:REGION=N", with "total=N"
# (the split's own total) first.
read_split() {
  awk '$1 == "insns" { total = $2 }
       $1 == "split" { cells = cells " " $2 ":" $3 "=" $4 }
       END { if (total == "") exit 1; print "total=" total cells }' "$1" 2>/dev/null
}

# The disable mask and the settings lines of a workload's variant $1: a
# comma-separated list of NO_VIDEO_2D, NO_VIDEO_3D, NO_VIDEO_GEOMETRY,
# NO_SCREEN_UPDATE, NO_AUDIO (the benchmark's phase bits of src/benchmark.h)
# and setting=value items. Sets variant_mask and variant_settings.
parse_variant() {
  local item
  variant_mask=0
  variant_settings=""
  [ "${1:--}" = - ] && return 0
  for item in ${1//,/ }; do
    case "$item" in
      NO_VIDEO_2D) variant_mask=$(( variant_mask | 0x04 )) ;;
      NO_VIDEO_3D) variant_mask=$(( variant_mask | 0x08 )) ;;
      NO_VIDEO_GEOMETRY) variant_mask=$(( variant_mask | 0x10 )) ;;
      NO_SCREEN_UPDATE) variant_mask=$(( variant_mask | 0x20 )) ;;
      NO_AUDIO) variant_mask=$(( variant_mask | 0x40 )) ;;
      [a-z]*=*) variant_settings+="${item%%=*} = ${item#*=}"$'\n' ;;
      *) return 1 ;;
    esac
  done
}

# Host instructions of one emulator run of image $1 quitting at frame $2,
# in variant $3: the shared counter's total, then the split (read_split).
count_emulator_run() {
  local image=$1 quit_frame=$2 variant=${3:--} dir status count split options=()
  parse_variant "$variant" || fail "bad variant $variant."
  dir=$(new_run_directory) || exit 1
  mkdir -p "$dir/system" "$dir/config"
  cp "$build/system/kelvash_bios_arm9.bin" "$build/system/kelvash_bios_arm7.bin" "$dir/system/" ||
    fail "the BIOS images are missing from $build/system."
  printf 'frameskip_type = 0\nenable_sound = 0\n%s' "$variant_settings" > "$dir/config/kelvash.cfg"
  [ "$variant_mask" != 0 ] && options+=(--bench-disable "$variant_mask")
  # A row that sets enable_sound gets a home of its own whose .asoundrc
  # sends ALSA's "default" to the file plugin over null: the sound output
  # is written every frame and no sound device is needed.
  local environment=(env)
  if [[ "$variant_settings" == *"enable_sound = "* ]]; then
    mkdir -p "$dir/home"
    printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  format "raw"\n}\n' \
      > "$dir/home/.asoundrc"
    environment+=(HOME="$dir/home")
  fi
  write_quit_record "$dir/quit.ir" "$quit_frame"
  # SDL under qemu-arm now and then fails to connect to an X server that
  # is still starting up or busy ("No display: ...", at start-up, before
  # any frame): such a run is made again.
  for attempt in 1 2 3 4; do
    # shellcheck disable=SC2046
    (cd "$dir" && "${environment[@]}" timeout "$timeout_seconds" qemu-arm $(plugin_arguments "$dir") -L / \
      "$build/kelvash" --fast-forward "${options[@]}" --input-playback quit.ir "$image" \
      > output.txt 2>&1)
    status=$?
    grep -q '^No display: ' "$dir/output.txt" || break
    echo "  $(basename "$image"): no connection to the display, attempt $attempt" >&2
  done
  if [ "$status" != 0 ] || ! count=$(read_count "$dir/count.txt") ||
    ! split=$(read_split "$dir/split.txt"); then
    [ "$status" = 124 ] && status="124 (over KELVASH_BENCH_TIMEOUT, $timeout_seconds s)"
    echo "bench/run.sh: $(basename "$image") quitting at frame $quit_frame ended with status" \
      "$status; last lines of its output:" >&2
    tail -5 "$dir/output.txt" >&2
    keep=1 finish_run_directory "$dir"
    return 1
  fi
  finish_run_directory "$dir"
  echo "$count $split"
}

# Host instructions of one native run of program $1 for $2 loops.
count_native_run() {
  local program=$1 loops=$2 dir status count
  dir=$(new_run_directory) || exit 1
  # shellcheck disable=SC2046
  (cd "$dir" && timeout "$timeout_seconds" qemu-arm $(plugin_arguments "$dir") -L / \
    "$program" "$loops" > output.txt 2>&1)
  status=$?
  if [ "$status" != 0 ] || ! count=$(read_count "$dir/count.txt"); then
    echo "bench/run.sh: $(basename "$program") $loops ended with status $status." >&2
    keep=1 finish_run_directory "$dir"
    return 1
  fi
  # One thread: the split and the shared counter see the same instructions.
  split=$(read_split "$dir/split.txt")
  [ "${split%% *}" = "total=$count" ] ||
    echo "bench/run.sh: $(basename "$program") $loops: the split (${split%% *}) differs" \
      "from the shared counter ($count)." >&2
  finish_run_directory "$dir"
  echo "$count"
}

# "ok" or "over" for a target of workloads.txt, from the emulator's own
# figures of a row (per frame, work per frame, ratio).
judge_target() {
  local target=$1 per_frame=$2 ratio=$3 work=$4
  case "$target" in
    ratio\<=*)
      if [ "$ratio" = - ]; then echo "no guest work"; return; fi
      awk -v r="$ratio" -v t="${target#ratio<=}" 'BEGIN { print (r <= t) ? "ok" : "over" }' ;;
    frame\<=*) [ "$per_frame" -le "${target#frame<=}" ] && echo ok || echo over ;;
    work\<=*)
      if [ "$work" = - ]; then echo "no baseline"; return; fi
      [ "$work" -le "${target#work<=}" ] && echo ok || echo over ;;
    *) echo - ;;
  esac
}

selected() {
  [ ${#names[@]} = 0 ] && return 0
  for wanted in "${names[@]}"; do [ "$wanted" = "$1" ] && return 0; done
  return 1
}

declare -A lines per_frame_of start_of own_of graphics_of threads_of check_of
order=()
# Thread names in the order of the per-thread table; others follow.
thread_order=(emulation render-2d render-3d render-3d-batch screen audio savestate other)

load_workloads() {
  local name rest
  while read -r name rest; do
    case "$name" in ''|\#*) continue ;; esac
    [ -z "${lines[$name]+set}" ] || fail "workload $name is listed twice in $workloads."
    lines[$name]="$rest"
    order+=("$name")
  done < "$workloads"
}

# Per-frame figures from the runs "$1" (FRAMES frames) and "$2" (0 frames),
# each "TOTAL total=N THREAD:REGION=N ...": prints the shared counter's per
# frame, the own (program, translated, runtime) and graphics per frame, the
# split's difference from the shared counter over the long run in percent,
# then "THREAD=N" for each thread's own instructions per frame.
per_frame_split() {
  awk -v full="$1" -v start="$2" -v frames="$3" 'BEGIN {
    n = split(full, f, " "); for (i = 2; i <= n; i++) { split(f[i], kv, "="); a[kv[1]] += kv[2] }
    n = split(start, s, " "); for (i = 2; i <= n; i++) { split(s[i], kv, "="); a[kv[1]] -= kv[2] }
    split(f[2], kv, "="); check = f[1] ? (kv[2] - f[1]) * 100 / f[1] : 0
    for (key in a) {
      if (key == "total") continue
      split(key, tr, ":")
      if (tr[2] == "graphics") graphics += a[key]
      else { own += a[key]; thread[tr[1]] += a[key] }
    }
    # %d stops at 2^31 - 1 in awk; a costly frame is more than that.
    line = sprintf("%.0f %.0f %.0f %.2f", int((f[1] - s[1]) / frames), int(own / frames), int(graphics / frames), check)
    for (t in thread) line = line sprintf(" %s=%.0f", t, int(thread[t] / frames))
    print line
  }'
}

# Measures the emulator side of workload $1 once: sets per_frame_of, own_of,
# graphics_of, threads_of, check_of and start_of (runs in the main shell, so
# that a baseline is measured once).
measure_emulator() {
  local name=$1 image frames variant full start figures threads
  [ -n "${per_frame_of[$name]+set}" ] && return 0
  [ -n "${lines[$name]+set}" ] || fail "no workload named $name in $workloads."
  read -r image frames _ _ _ variant _ <<< "${lines[$name]}"
  frames=${frames_override:-$frames}
  [[ "$frames" =~ ^[1-9][0-9]*$ ]] || fail "workload $name: frames must be a positive number."
  [ -f "$build/guest/$image" ] || fail "workload $name: $build/guest/$image is missing."
  parse_variant "${variant:--}" || fail "workload $name: bad variant ${variant}."
  echo "measuring $name ($frames frames${variant:+, variant $variant})" >&2
  full=$(count_emulator_run "$build/guest/$image" "$frames" "${variant:--}") || return 1
  start=$(count_emulator_run "$build/guest/$image" 0 "${variant:--}") || return 1
  figures=$(per_frame_split "$full" "$start" "$frames")
  read -r per_frame_of[$name] own_of[$name] graphics_of[$name] check_of[$name] threads \
    <<< "$figures"
  threads_of[$name]=$threads
  start_of[$name]=${start%% *}
}

# The own instructions per frame of thread $2 in workload $1, or -.
thread_figure() {
  local cell
  for cell in ${threads_of[$1]}; do
    [ "${cell%%=*}" = "$2" ] && { echo "${cell#*=}"; return; }
  done
  echo -
}

# One row of the table for workload $1, into $row.
measure_row() {
  local name=$1 image frames native baseline target
  local own work native_per_frame=- ratio=- native_full native_start
  read -r image frames native baseline target _ <<< "${lines[$name]}"
  frames=${frames_override:-$frames}
  measure_emulator "$name" || return 1
  own=${own_of[$name]}
  work=-
  if [ "${baseline:--}" != - ]; then
    measure_emulator "$baseline" || return 1
    work=$(( own - own_of[$baseline] ))
  fi
  if [ "${native:--}" != - ]; then
    [ -x "$build/bench/$native" ] || fail "workload $name: $build/bench/$native is missing."
    native_full=$(count_native_run "$build/bench/$native" "$frames") || return 1
    native_start=$(count_native_run "$build/bench/$native" 0) || return 1
    native_per_frame=$(( (native_full - native_start) / frames ))
    # No work left over the baseline: guest code did not run.
    [ "$work" = - ] && work=$own
    if [ "$work" -gt 0 ] && [ "$native_per_frame" -gt 0 ]; then
      ratio=$(awk -v a="$work" -v b="$native_per_frame" 'BEGIN { printf "%.2f", a / b }')
    fi
  fi
  row=$(printf "$row_format" "$name" "$frames" "${start_of[$name]}" "${per_frame_of[$name]}" \
    "${graphics_of[$name]}" "$own" "$work" "$native_per_frame" "$ratio" "${target:--}" \
    "$(judge_target "${target:--}" "$own" "$ratio" "$work")")
}

row_format='%-18s %6s %12s %12s %12s %12s %12s %12s %6s  %-16s %s'

# The per-thread table: own instructions per frame of every thread seen.
print_thread_table() {
  local name thread seen=() extra
  for name in "${measured[@]}"; do
    for extra in ${threads_of[$name]}; do
      extra=${extra%%=*}
      [[ " ${thread_order[*]} ${seen[*]} " == *" $extra "* ]] || seen+=("$extra")
    done
  done
  local columns=() header
  for thread in "${thread_order[@]}" "${seen[@]}"; do
    for name in "${measured[@]}"; do
      [ "$(thread_figure "$name" "$thread")" != - ] && { columns+=("$thread"); break; }
    done
  done
  echo
  echo "Own host instructions per emulated frame by thread (display libraries left out);"
  echo "check: the split's total against the shared counter's over the long run, in %"
  header=$(printf '%-18s' workload)
  for thread in "${columns[@]}"; do header+=$(printf ' %15s' "$thread"); done
  echo "$header $(printf '%7s' check)"
  for name in "${measured[@]}"; do
    header=$(printf '%-18s' "$name")
    for thread in "${columns[@]}"; do header+=$(printf ' %15s' "$(thread_figure "$name" "$thread")"); done
    echo "$header $(printf '%7s' "${check_of[$name]}")"
  done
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
measured=()
failed=0
for name in "${order[@]}"; do
  selected "$name" || continue
  if measure_row "$name"; then rows+=("$row"); measured+=("$name"); else failed=1; fi
done

[ ${#rows[@]} -gt 0 ] || fail "no workload measured."
echo
echo "Host instructions per emulated frame (ARM instructions counted under qemu-arm);"
echo "own = program, translated code and runtime libraries; work, ratio and targets use own"
printf "$row_format\n" workload frames start-up per-frame graphics/frame own/frame \
  work/frame native/frame ratio target result
for row in "${rows[@]}"; do echo "$row"; done
print_thread_table
exit "$failed"
