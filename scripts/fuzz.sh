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
# Runs one target; answers non-zero when it found a crash, which it keeps.
fuzz_one() {
  local target=$1
  local program=build/fuzz/tests/fuzz/fuzz_$target
  local corpus=build/fuzz/corpus/$target
  local artifacts=build/fuzz/artifacts/$target
  local log=build/fuzz/logs/$target.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  # A target with seeds writes them and exits; one without runs nothing.
  KEL_FUZZ_SEED_DIR="$corpus" "$program" -runs=0 >/dev/null 2>&1 || true
  if ! "$program" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" >"$log" 2>&1; then
    mkdir -p "tests/fuzz/crashers/$target"
    for crash in "$artifacts"/*; do
      [ -e "$crash" ] || continue
      cp "$crash" "tests/fuzz/crashers/$target/"
      echo "fuzz: $target: kept tests/fuzz/crashers/$target/$(basename "$crash")"
    done
    tail -n 40 "$log"
    return 1
  fi
  echo "fuzz: $target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') inputs in ${seconds}s"
}

# The targets run side by side, KEL_FUZZ_JOBS at a time (half the cores by
# default), each for its own time.
jobs=${KEL_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
failed=()
pids=()
names=()
for source in tests/fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  echo "fuzz: $target for ${seconds}s"
  fuzz_one "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed+=("${names[0]}")
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: crashes in ${failed[*]}"
  exit 1
fi
