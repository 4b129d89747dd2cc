#!/usr/bin/env bash
# Parlora's benchmarks: builds a Release tree (build-bench/, or $PARLORA_BENCH_BUILD_DIR), then runs every
# benchmark side by side with its baseline inside the private desktop of tests/services.py and prints the
# table. Arguments go to bench/bench.py (--rounds N, --only activation,audio,startup,feed,installer,
# --table FILE). Not part of the test suite or CI.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libspeechd-dev libpulse-dev libxcb1-dev libx11-dev libglib2.0-dev libwayland-dev
  wayland-protocols qt6-base-private-dev
  # the private desktop of tests/services.py
  python3 procps xvfb xauth x11-utils xdotool xclip openbox pulseaudio pulseaudio-utils sox
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng tinyproxy xdg-utils
  # the baselines: spd-say comes with speech-dispatcher, md5sum with coreutils
  libxml2-utils coreutils
)

source tools/install_missing.sh
install_missing bench/run.sh "${packages[@]}"

build=${PARLORA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLORA_BUILD_BENCH=ON -DPARLORA_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)" --target parlora parlora_resources parlora_bench bare_qt_window launch_watch active_watch

python3 tests/services.py run -- python3 bench/bench.py --build-dir "$build" "$@"
