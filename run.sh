#!/usr/bin/env bash
# Builds Parlora in build/ and starts it. Installs what is missing first (Debian 12; needs root or sudo).
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  # build
  cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libspeechd-dev libpulse-dev libglib2.0-dev libxcb1-dev libwayland-dev
  wayland-protocols qt6-base-private-dev
  # run: speech, the sound server's client library, the desktop's opener for links and the installer
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng libpulse0 xdg-utils
  # Qt's Wayland plug-in: on a Wayland desktop Parlora runs as a native client
  qt6-wayland
)

source tools/install_missing.sh
install_missing run.sh "${packages[@]}"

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
