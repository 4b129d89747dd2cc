#!/usr/bin/env bash
# Parlora's whole test suite: installs what the build and the tests need (Debian 12), builds in build/,
# and runs every test under a private desktop session (tests/services.py).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libspeechd-dev libpulse-dev
  libgtest-dev libgmock-dev googletest
  # the services the tests start, and the tools they drive them with
  python3 procps xvfb xauth x11-utils xdotool xclip openbox imagemagick
  pulseaudio pulseaudio-utils sox speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  tinyproxy xdg-utils
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else echo "tests/run.sh: needs root to install: ${missing[*]}" >&2; exit 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DPARLORA_BUILD_TESTS=ON
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLORA_BUILD_TESTS=ON
fi
cmake --build build --parallel "$jobs"

# Unit tests run side by side; the end-to-end tests run alone (they share one screen and one sound server).
python3 tests/services.py run -- ctest --test-dir build --output-on-failure --parallel "$jobs"
