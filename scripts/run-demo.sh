#!/usr/bin/env bash
# Installs what is missing, builds Kelvash for armhf and runs it on our demo
# program from a working directory under run/ (data directories, system files).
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
cd "$run"
game=()
[ -f "$build/guest/demo.nds" ] && game=("$build/guest/demo.nds")
exec qemu-arm -L / "$build/kelvash" "$@" "${game[@]}"
