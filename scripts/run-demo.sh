#!/usr/bin/env bash
# Installs what is missing, builds Kelvash for armhf and runs it on our demo
# program from a working directory under run/ (data directories, system files).
# With a display the window opens and the demo plays (arrows move, space
# selects, left Ctrl recolours, Escape quits). With no display the demo runs
# for a few seconds on a private X server (Xvfb) and a screenshot of its
# window is written to run/demo-screenshot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
run="$root/run"
mkdir -p "$run/system"
for bios in kelvash_bios_arm9.bin kelvash_bios_arm7.bin; do
  [ -f "$build/system/$bios" ] && cp "$build/system/$bios" "$run/system/"
done
mkdir -p "$run/shaders"
cp "$root"/shaders/* "$run/shaders/"
cp "$root"/data/kelvash_logo_*.raw "$run/"
cd "$run"
game=()
[ -f "$build/guest/demo.nds" ] && game=("$build/guest/demo.nds")

# Mesa's llvmpipe samples textures wrongly when its generated code runs
# under qemu-arm; its plain software renderer does not.
export GALLIUM_DRIVER=${GALLIUM_DRIVER:-softpipe}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec qemu-arm -L / "$build/kelvash" "$@" "${game[@]}"
fi

# No display: a private one, a few seconds of the demo, then a screenshot.
# Under qemu-arm start-up takes a while, so the seconds count from the first
# picture in the window; a window that stays blank is a failure.
seconds=${KELVASH_DEMO_SECONDS:-6}
start_limit=${KELVASH_DEMO_START_LIMIT:-120}
width=800
height=480
screenshot="$run/demo-screenshot.png"
window_dump="$run/demo-screenshot.xwd"
emulator_pid=""
private_display_pid=""
cleanup() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  fi
  if [ -n "$private_display_pid" ]; then
    kill "$private_display_pid" 2>/dev/null && wait "$private_display_pid" 2>/dev/null
  fi
  rm -f "$window_dump"
}
trap cleanup EXIT
# shellcheck source=scripts/private-display.sh
. "$root/scripts/private-display.sh"
private_display_start "${width}x${height}" || { echo "run-demo.sh: no private X server." >&2; exit 1; }
echo "No display found: running the demo on a private X server ($DISPLAY) for $seconds seconds."
rm -f "$screenshot"
qemu-arm -L / "$build/kelvash" "$@" "${game[@]}" >"$run/demo.log" 2>&1 &
emulator_pid=$!
started=$SECONDS
first_picture=""
while :; do
  sleep 1
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    echo "run-demo.sh: the emulator stopped early; its output is in $run/demo.log" >&2
    exit 1
  fi
  xwd -root -silent -out "$window_dump"
  python3 "$root/tools/xwd_to_png.py" "$window_dump" "$screenshot.part"
  if python3 "$root/tools/check_picture.py" "$screenshot.part" "$width" "$height" >/dev/null; then
    [ -n "$first_picture" ] || first_picture=$SECONDS
    if [ $((SECONDS - first_picture)) -ge "$seconds" ]; then
      mv "$screenshot.part" "$screenshot"
      break
    fi
  elif [ $((SECONDS - started)) -ge "$start_limit" ]; then
    rm -f "$screenshot.part"
    echo "run-demo.sh: the window showed no picture in $start_limit seconds; the emulator's output is in $run/demo.log" >&2
    exit 1
  fi
done
echo "Screenshot of the demo's window: $screenshot (emulator output: $run/demo.log)"
