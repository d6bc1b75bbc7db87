#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the debug build
# with AddressSanitizer and UBSan, then a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
for preset in release debug-asan; do
  echo "== $preset"
  ./scripts/build.sh "$preset"
  ctest --preset "$preset"
done
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh
fi
