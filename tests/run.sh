#!/usr/bin/env bash
# Parlora's whole test suite: installs what the build and the tests need (Debian 12), builds in build/,
# and runs every test under a private desktop session (tests/services.py).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libspeechd-dev libpulse-dev libglib2.0-dev libxcb1-dev
  libgtest-dev libgmock-dev googletest
  # the services the tests start, and the tools they drive them with
  python3 python3-xlib procps xvfb xauth x11-utils xdotool xclip openbox imagemagick
  pulseaudio pulseaudio-utils sox speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  tinyproxy xdg-utils gsettings-desktop-schemas wmctrl
  # the installed tree and the Debian package: the desktop's own checkers, cpack's dependency scan
  desktop-file-utils appstream dpkg-dev file
  # a headless Wayland compositor and Qt's Wayland plug-in, for the installed program's app id
  weston qt6-wayland
  # the instrumented builds: sanitizers and fuzzing (clang, its runtime libraries, llvm-symbolizer)
  clang libclang-rt-14-dev llvm
)

source tools/install_missing.sh
install_missing tests/run.sh "${packages[@]}"

jobs=$(nproc)
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DPARLORA_BUILD_TESTS=ON
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLORA_BUILD_TESTS=ON
fi
cmake --build build --parallel "$jobs"

# Each step runs whatever the one before it gave; the run fails when any step failed. The summary at the end
# repeats the test suite's ctest summary and each step's outcome and time.
status=0
summary=()
run_step() {
  local name=$1 start=$SECONDS
  shift
  if "$@"; then
    summary+=("$name: passed in $((SECONDS - start)) s")
  else
    summary+=("$name: FAILED (exit $?) after $((SECONDS - start)) s")
    status=1
  fi
}

# Unit tests run side by side; the end-to-end tests run alone (they share one screen and one sound server).
rm -f build/ctest.log
run_step "test suite" bash -o pipefail -c \
  'python3 tests/services.py run -- ctest --test-dir build --output-on-failure --parallel "$1" | tee build/ctest.log' \
  _ "$jobs"

# The instrumented steps (PARLORA_INSTRUMENTED=0 leaves them out): the unit tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer in build-asan/, then each fuzz target for PARLORA_FUZZ_SECONDS (default 30)
# in build-fuzz/. The feed reader's target is one of them.
if [ "${PARLORA_INSTRUMENTED:-1}" != 0 ]; then
  run_step "sanitizers (unit tests in build-asan/)" bash tests/sanitizers/run_unit_tests.sh
  run_step "fuzzing (build-fuzz/)" bash tests/fuzz/run_fuzzers.sh "${PARLORA_FUZZ_SECONDS:-30}"
fi

echo
echo "== Test suite (build/)"
sed -n '/tests passed/,$p' build/ctest.log 2>/dev/null || true
echo "== Steps"
printf '%s\n' "${summary[@]}"
echo "total (installation and builds included): $SECONDS s"
exit "$status"
