#!/usr/bin/env bash
# Runs the program on an X server from a folder of its own, twice: without a
# BIOS (it warns and shuts down) and with a guest program as its BIOS (it runs
# frames). Each run is ended the way a user ends it from the console (SIGTERM),
# and must exit cleanly and write "kel.ini" beside itself.
set -euo pipefail
program=$1
bios=${2:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/kel"
cd "$dir"
# The whole program pulls in the desktop's libraries (SDL's resampler, D-Bus,
# fontconfig), which keep allocations for the life of the process; leaks of
# kEL's own code are checked by the in-process tests instead.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

run() {
  rm -f kel.ini
  ./kel "$@" > out.txt 2>&1 &
  local pid=$!
  sleep 3
  kill -TERM "$pid"
  local status=0
  timeout 30 tail --pid="$pid" -f /dev/null || { kill -9 "$pid"; cat out.txt; echo "kel did not end"; exit 1; }
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat out.txt; echo "kel exited with $status"; exit 1; }
  grep -q "^\[Graphics\]" kel.ini || { echo "kel.ini not written"; exit 1; }
  grep -q "^Gamma=" kel.ini || { echo "kel.ini without the picture settings"; exit 1; }
}

run

if [ -n "$bios" ]; then
  mkdir -p bios
  cp "$bios" bios/scph1001.bin
  run -ci
fi
echo "ok"
