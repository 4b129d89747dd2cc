#!/usr/bin/env bash
# Builds Parlora in build/ and starts it. Installs what is missing first (Debian 12; needs root or sudo).
set -euo pipefail
cd "$(dirname "$0")"

source tools/install_missing.sh
install_missing run.sh build run

if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLORA_BUILD_TESTS=OFF
fi
cmake --build build --parallel "$(nproc)" --target parlora

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no desktop session here (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
  exit 1
fi

exec build/bin/parlora
