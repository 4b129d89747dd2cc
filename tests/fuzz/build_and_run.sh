#!/usr/bin/env bash
# Builds the feed fuzzer (clang, libFuzzer, AddressSanitizer) in its own build tree and runs it briefly.
#   tests/fuzz/build_and_run.sh [seconds]        default 30
# PARLORA_FUZZ_BUILD_DIR names the build tree (default: $TMPDIR/parlora-fuzz-build). A crash or leak ends the run
# with a non-zero status and leaves the input that caused it in <build tree>/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-30}
build=${PARLORA_FUZZ_BUILD_DIR:-${TMPDIR:-/tmp}/parlora-fuzz-build}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" fuzz_feed

# New inputs go to a scratch corpus; the checked-in seeds are only read.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
mkdir -p "$build/artifacts"
"$build/fuzz_feed" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -dict="$here/feed.dict" -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$corpus" "$here/seeds"
