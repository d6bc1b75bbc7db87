#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz (preset fuzz, clang) and runs each
# for a while (KEL_FUZZ_SECONDS, 30 by default) from a corpus in build/fuzz/,
# seeded by the target itself. A crash is kept in tests/fuzz/crashers/<target>/
# (where the normal tests replay it) and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${KEL_FUZZ_SECONDS:-30}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

./scripts/build.sh fuzz fuzzers >/dev/null
failed=()
for source in tests/fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  program=build/fuzz/tests/fuzz/fuzz_$target
  corpus=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target
  log=build/fuzz/logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  # A target with seeds writes them and exits; one without runs nothing.
  KEL_FUZZ_SEED_DIR="$corpus" "$program" -runs=0 >/dev/null 2>&1 || true
  echo "fuzz: $target for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=20 -artifact_prefix="$artifacts/" \
      "$corpus" >"$log" 2>&1; then
    failed+=("$target")
    mkdir -p "tests/fuzz/crashers/$target"
    for crash in "$artifacts"/*; do
      [ -e "$crash" ] || continue
      cp "$crash" "tests/fuzz/crashers/$target/"
      echo "fuzz: $target: kept tests/fuzz/crashers/$target/$(basename "$crash")"
    done
    tail -n 40 "$log"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: crashes in ${failed[*]}"
  exit 1
fi
