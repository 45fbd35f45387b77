#!/usr/bin/env bash
# Fuzzes glowlink's bitmap reader and bit-plane conversion, the rich text
# reader and the markup parser.
#   scripts/fuzz.sh [seconds] [image|rtf|markup ...]   (default 120 s, all targets)
# Builds with clang into build/fuzz (-DGLOW_FUZZ=ON), grows a working corpus
# per target in build/fuzz/corpus-<target> from its seeds, and leaves any
# crashing input in build/fuzz/artifacts/. Exits non-zero when a fuzzer finds
# a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(image rtf markup)
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (scripts/deps.sh installs it)" >&2; exit 2; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGLOW_FUZZ=ON -DGLOW_BUILD_TESTS=OFF -DGLOW_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --target "${targets[@]/#/fuzz_}"

mkdir -p build/fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  case "$target" in
    image) seeds=fuzz/seeds; extra=(-max_len=16384 -dict=fuzz/bmp.dict) ;;
    rtf) seeds=fuzz/seeds/rtf; extra=(-max_len=8192 -dict=fuzz/rtf.dict) ;;
    markup) seeds=fuzz/seeds/markup; extra=(-max_len=2048 -dict=fuzz/markup.dict) ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  mkdir -p "build/fuzz/corpus-$target"
  echo "== fuzz_$target"
  "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 "${extra[@]}" \
    -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
    "build/fuzz/corpus-$target" "$seeds"
done
