#!/usr/bin/env bash
# Runs the program on an X server from a folder of its own: without a BIOS (it
# warns and shuts down), and with a guest program as its BIOS (it runs frames
# and takes a screenshot when F12 is pressed in its window) with the software
# and with the OpenGL drawing back end. Each run is ended the way a user ends
# it from the console (SIGTERM), and must exit cleanly and write "kel.ini"
# beside itself.
set -euo pipefail
program=$1
bios=${2:-}
ps2_image=${3:-}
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
  if [ -n "${press_key:-}" ]; then
    local window="" tries=0
    while [ -z "$window" ] && [ $tries -lt 20 ]; do
      window=$(xdotool search --onlyvisible --name '^kEL v1\.6$' | head -1 || true)
      [ -n "$window" ] || sleep 0.5
      tries=$((tries + 1))
    done
    [ -n "$window" ] || { kill -9 "$pid"; cat out.txt; echo "no kEL window"; exit 1; }
    # Held across several frames: the keyboard is read as a state once a frame.
    # With a file to wait for, the key is held until the file is there (or
    # for at most a minute), however slowly the frames come.
    if [ -n "${until_file:-}" ]; then
      xdotool windowfocus --sync "$window" sleep 0.5 keydown "$press_key"
      local waited=0
      while [ ! -s "$until_file" ] && [ $waited -lt 120 ]; do
        sleep 0.5
        waited=$((waited + 1))
      done
      xdotool keyup "$press_key"
      sleep 1
    else
      xdotool windowfocus --sync "$window" sleep 0.5 keydown "$press_key" sleep "${hold:-0.3}" keyup "$press_key"
      sleep "${hold:-1}"
    fi
  fi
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
  mkdir -p screenshots
  press_key=F12 run -ci
  ls screenshots/*.png > /dev/null 2>&1 || { cat out.txt; echo "no screenshot taken"; exit 1; }
  if grep -q "^Failed to save screenshot" out.txt; then cat out.txt; echo "screenshot failed"; exit 1; fi
  # Again with the OpenGL drawing back end ("-d"), which must start.
  rm -f screenshots/*.png
  press_key=F12 run -ci -d
  if grep -q "drawing with the software one" out.txt; then cat out.txt; echo "-d did not start"; exit 1; fi
  ls screenshots/*.png > /dev/null 2>&1 || { cat out.txt; echo "no screenshot taken with -d"; exit 1; }
  # F6 quicksaves slot 1 into the SaveState folder, which the first save makes;
  # the state then comes back from the command line after the disc (which
  # cannot be opened here).
  press_key=F6 run -ci
  [ -s saves/quicksave_none_1.kev ] || { cat out.txt; echo "no quicksave written"; exit 1; }
  run -ci missing.cue saves/quicksave_none_1.kev
  if grep -q "Invalid save state\|File not found" out.txt; then cat out.txt; echo "the state did not load"; exit 1; fi
fi

if [ -n "$ps2_image" ]; then
  # The PS2 machine ("-2") on the test image: its EE prints "PASS" once its
  # IOP has answered through the SIF. Its quicksave (game name "unknown")
  # comes back from the command line.
  mkdir -p bios
  cp "$ps2_image" bios/scph39001.bin
  rm -rf saves
  # Its interpreted frames are slow under the sanitizers: the key is held
  # until the quicksave is written.
  until_file=saves/quicksave_unknown_1.kev press_key=F6 run -2 -ci -Ci
  grep -q "^PASS$" out.txt || { cat out.txt; echo "the PS2 image did not pass"; exit 1; }
  [ -s saves/quicksave_unknown_1.kev ] || { cat out.txt; echo "no PS2 quicksave written"; exit 1; }
  run -2 -ci -Ci missing.iso saves/quicksave_unknown_1.kev
  if grep -q "Invalid save state\|File not found" out.txt; then cat out.txt; echo "the PS2 state did not load"; exit 1; fi
fi
echo "ok"
