#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/ and
# runs each for a bounded time, from its checked-in seeds:
#   tests/fuzz/run_fuzzers.sh [seconds per target]        every target, default 30 (or PARLORA_FUZZ_SECONDS)
#   tests/fuzz/run_fuzzers.sh 30 version proxy_text       only these targets
# A crash, a leak, undefined behaviour or a failed check of a target fails the run; the input that caused it
# is kept in build-fuzz/artifacts/. Replay one with: build-fuzz/fuzz/fuzz_<target> <input>.
# What a run learns stays in build-fuzz/corpus/<target>/ (scratch); the seeds in tests/fuzz/ are only read.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-${PARLORA_FUZZ_SECONDS:-30}}
shift || true
targets=("$@")
build=build-fuzz

# Configured on every run with all its options (quick when nothing changed): a changed option reaches an
# existing build folder too.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPARLORA_FUZZ=ON -DPARLORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target parlora_fuzzers
# Every target tests/fuzz/FuzzTargets.cmake builds, unless some are named.
[ "${#targets[@]}" -gt 0 ] || mapfile -t targets <"$build/fuzz/targets.txt"

mkdir -p "$build/artifacts" "$build/logs"
failed=()
for target in "${targets[@]}"; do
  seeds=("tests/fuzz/corpus/$target")
  options=(-max_len=4096)
  case "$target" in
    # The feed reader's seeds and dictionary sit beside its target.
    feed) seeds=(tests/fuzz/seeds tests/fuzz/corpus/feed) options=(-max_len=16384 -dict=tests/fuzz/feed.dict) ;;
    property_stream) options+=(-dict=tests/fuzz/property_stream.dict) ;;
  esac
  existing=()
  for folder in "${seeds[@]}"; do [ -d "$folder" ] && existing+=("$folder"); done
  mkdir -p "$build/corpus/$target"
  log="$build/logs/$target.log"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${options[@]}" \
      -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
      "$build/corpus/$target" "${existing[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$target: passed, ${runs:-?} inputs in ${seconds} s (${coverage:-cov: ?})"
  else
    echo "fuzz_$target: FAILED (log: $log)"
    grep -E 'ERROR|runtime error|fuzz_[a-z_]+: |SUMMARY|Test unit written' "$log" | head -20 | sed 's/^/  /'
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
