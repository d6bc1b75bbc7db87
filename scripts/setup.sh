#!/usr/bin/env bash
# Installs every Debian package that building and testing kEL need.
# Quick when everything is already there: apt runs only for missing packages.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang
  qt6-base-dev libqt6opengl6-dev libgl1-mesa-dev libgl1-mesa-dri
  libsdl2-dev
  binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu
  xorriso genisoimage vcdimager sox libcdio-utils bchunk
  mjpegtools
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
