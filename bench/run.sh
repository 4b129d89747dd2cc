#!/usr/bin/env bash
# Parlora's benchmarks: builds a Release tree (build-bench/, or $PARLORA_BENCH_BUILD_DIR), then runs every
# benchmark side by side with its baseline inside the private desktop of tests/services.py and prints the
# table. Arguments go to bench/bench.py (--rounds N, --audio-rounds N, --only CASE,..., --table FILE; its
# --help names the cases). Not part of the test suite or CI.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/install_missing.sh
install_missing bench/run.sh build test_services bench

build=${PARLORA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLORA_BUILD_BENCH=ON -DPARLORA_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target parlora parlora_resources parlora_bench bare_qt_window launch_watch active_watch

python3 tests/services.py run -- python3 bench/bench.py --build-dir "$build" "$@"
