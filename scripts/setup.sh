#!/usr/bin/env bash
# Installs every Debian package that building and testing kEL need.
# Quick when everything is already there: apt runs only for missing packages.
# Packages are installed without their recommendations, so what the programs
# need at run time (the Qt platform plugins, a font, Mesa's GL, the fuzzer
# runtime) is named here too.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-base-dev libqt6opengl6-dev qt6-qpa-plugins fonts-dejavu-core
  libgl1-mesa-dev libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  libsdl2-dev
  binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu
  llvm-14 libcapstone-dev
  xorriso genisoimage vcdimager sox libcdio-utils bchunk
  mjpegtools ffmpeg
  xvfb xauth
  xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
