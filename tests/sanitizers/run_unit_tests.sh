#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, with clang, in
# build-asan/, and runs them (labels `unit` and `desktop`) under the test-services runner, so that the tests
# against real servers run too.
# A memory error, a leak or undefined behaviour ends its test with a failure; the suppressions of
# third-party faults are in this folder (lsan.supp, ubsan.supp).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build=build-asan

# Configured on every run with all its options (quick when nothing changed): a changed option reaches an
# existing build folder too.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DPARLORA_SANITIZE=ON -DPARLORA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs"
python3 tests/services.py run -- ctest --test-dir "$build" -L "^(unit|desktop)$" --output-on-failure --parallel "$jobs"
