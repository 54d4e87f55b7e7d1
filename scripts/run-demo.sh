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
seconds=${KELVASH_DEMO_SECONDS:-12}
screenshot="$run/demo-screenshot.png"
display_file=$(mktemp)
exec 3>"$display_file"
Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
emulator_pid=""
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -f "$display_file" "$run/demo-screenshot.xwd"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
[ -s "$display_file" ] || { echo "run-demo.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
echo "No display found: running the demo on a private X server ($DISPLAY) for $seconds seconds."
qemu-arm -L / "$build/kelvash" "$@" "${game[@]}" >"$run/demo.log" 2>&1 &
emulator_pid=$!
sleep "$seconds"
if ! kill -0 "$emulator_pid" 2>/dev/null; then
  echo "run-demo.sh: the emulator stopped early; its output is in $run/demo.log" >&2
  exit 1
fi
xwd -root -silent -out "$run/demo-screenshot.xwd"
python3 "$root/tools/xwd_to_png.py" "$run/demo-screenshot.xwd" "$screenshot"
echo "Screenshot of the demo's window: $screenshot (emulator output: $run/demo.log)"
