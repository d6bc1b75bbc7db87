#!/usr/bin/env bash
# Runs the program on an X server from a folder of its own: it opens its main
# window and presenter, shuts down, and writes "kel.ini" beside itself.
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/kel"
cd "$dir"
# Allocations the system libraries keep are told apart by their callers:
# the slower unwinder names them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0"
timeout 60 ./kel > out.txt 2>&1 || { cat out.txt; echo "kel failed"; exit 1; }
grep -q "^\[Graphics\]" kel.ini || { echo "kel.ini not written"; exit 1; }
grep -q "^Gamma=" kel.ini || { echo "kel.ini without the picture settings"; exit 1; }
echo "ok"
