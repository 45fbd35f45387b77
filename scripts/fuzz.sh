#!/usr/bin/env bash
# Fuzzes the bitmap file reader and the bit-plane conversion of glowlink.
#   scripts/fuzz.sh [seconds]     (default 120)
# Builds with clang into build/fuzz (-DGLOW_FUZZ=ON), grows a working corpus
# in build/fuzz/corpus from the seeds in fuzz/seeds, and leaves any crashing
# input in build/fuzz/artifacts/. Exits non-zero when the fuzzer finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (scripts/deps.sh installs it)" >&2; exit 2; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGLOW_FUZZ=ON -DGLOW_BUILD_TESTS=OFF -DGLOW_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --target fuzz_image

mkdir -p build/fuzz/corpus build/fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build/fuzz/fuzz/fuzz_image -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -dict=fuzz/bmp.dict -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
  build/fuzz/corpus fuzz/seeds
