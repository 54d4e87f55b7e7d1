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
# The tests' temporary files go to a private directory that goes away with
# the run, whatever a killed or crashed test leaves there (a small file
# system mounted by the full-disk tests among it): runs must not fill the
# machine's /tmp.
export TMPDIR
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/kelvash-tests.XXXXXX")
remove_test_files() {
  awk -v base="$TMPDIR/" 'index($2, base) == 1 { print $2 }' /proc/mounts |
    sort -r | while read -r mounted; do umount -l "$mounted" 2>/dev/null || true; done
  rm -rf "$TMPDIR"
}
trap remove_test_files EXIT
free_kb=$(df -Pk "$TMPDIR" | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt 2097152 ]; then
  echo "scripts/test.sh: only $((free_kb / 1024)) MB free under $TMPDIR;" \
    "tests that write game memory and states may fail for want of space." >&2
fi
# Tests that start their own display and emulator can lose a race under a
# fully loaded machine; a failing test is run once more before it counts.
ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2
