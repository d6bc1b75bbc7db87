#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the debug build
# with AddressSanitizer and UBSan, the threaded CD tests (the drives, their
# worker threads and the read-ahead ring) under ThreadSanitizer, then a short
# run of each fuzzer.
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
echo "== tsan (CD media)"
./scripts/build.sh tsan test_cd
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -R '^(cd_drive_test|ring_test|cuebin|fuzz_replay)\.'
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh
fi
