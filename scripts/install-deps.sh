#!/usr/bin/env bash
# Installs what Kelvash needs on Debian 12 (bookworm): the armhf cross
# compiler, qemu-user, the bare-metal ARM toolchain for our BIOS and test
# programs, the armhf libraries, and Lua 5.3's source package.
# Safe to run again: it does nothing, quietly, when everything is present.
# With --fuzz it also installs clang, its libFuzzer runtime for the build
# machine and for armhf (the targets over the machine record are armhf
# programs) and lld, for tools/fuzz.sh (the host build itself needs only the
# host packages below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

host_packages=(g++-arm-linux-gnueabihf qemu-user gcc-arm-none-eabi
  binutils-arm-none-eabi libnewlib-arm-none-eabi xvfb xauth x11-apps x11-utils dpkg-dev
  cmake make pkg-config python3 zlib1g-dev libarchive-dev libgtest-dev)
armhf_packages=(zlib1g-dev:armhf libsdl1.2-dev:armhf libasound2-dev:armhf
  libegl-dev:armhf libgles-dev:armhf libegl-mesa0:armhf libgl1-mesa-dri:armhf
  libarchive-dev:armhf libgtest-dev:armhf libpng-dev:armhf libx11-dev:armhf)
if [ "${1:-}" = "--fuzz" ]; then
  host_packages+=(clang libclang-rt-14-dev lld)
  armhf_packages+=(libclang-rt-14-dev:armhf)
fi

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return
  $sudo apt-get update -qq
  updated=1
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $sudo dpkg --add-architecture armhf
fi

# Lua comes from Debian's source package, so a deb-src entry is needed.
src_list=/etc/apt/sources.list.d/kelvash-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $sudo tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  updated=0
fi

need=$(missing "${host_packages[@]}" "${armhf_packages[@]}")
if [ -n "$need" ]; then
  echo "Installing: $(echo $need)"
  apt_update
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $need >/dev/null
fi

deps="$root/.deps"
if ! ls -d "$deps"/lua5.3-*/src >/dev/null 2>&1; then
  echo "Fetching the lua5.3 source package"
  apt_update
  mkdir -p "$deps"
  (cd "$deps" && apt-get source -qq lua5.3 >/dev/null)
fi
