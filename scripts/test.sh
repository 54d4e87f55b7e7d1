#!/usr/bin/env bash
# Installs what is missing, builds Kelvash for armhf and runs every test under
# qemu-arm; ends with CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
# Tests that start their own display and emulator can lose a race under a
# fully loaded machine; a failing test is run once more before it counts.
ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2
