#!/usr/bin/env bash
# Runs one libFuzzer target for a while.
#   scripts/fuzz.sh TARGET [SECONDS]     (default 120; TARGET "list" names them)
# Targets: image (bitmap reader and conversion), frame (TCP stream framer and
# reply checks), ini (INI reader and site tables), store (set.dat and program
# list files), online_list (relay online lists and notifications), block_json
# (parameter blocks as JSON), rtf (rich text reader and writer), markup (content
# markup parser).
# Builds with clang into build/fuzz (-DGLOW_FUZZ=ON), grows a working corpus in
# build/fuzz/corpus/TARGET from the seeds in fuzz/seeds/TARGET,
# and leaves any failing input in build/fuzz/artifacts/TARGET/. Exits non-zero
# when the fuzzer finds a fault; copy the input into fuzz/seeds/TARGET with the
# fix, so that the fuzz_TARGET_seeds test keeps it fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(image frame ini store online_list block_json rtf markup)
target=${1:-}
seconds=${2:-120}
if [ -z "$target" ] || [ "$target" = list ]; then
  printf '%s\n' "${targets[@]}"
  [ -n "$target" ] && exit 0
  echo "usage: $0 TARGET [SECONDS]" >&2
  exit 2
fi
[[ " ${targets[*]} " == *" $target "* ]] || { echo "unknown target $target (one of ${targets[*]})" >&2; exit 2; }
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (scripts/deps.sh installs it)" >&2; exit 2; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DGLOW_FUZZ=ON -DGLOW_BUILD_TESTS=OFF -DGLOW_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --target "fuzz_$target"

corpus=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts/$target
mkdir -p "$corpus" "$artifacts"
extra=()
max_len=16384
[ "$target" = store ] && max_len=131072
[ -f "fuzz/$target.dict" ] && extra+=(-dict="fuzz/$target.dict")
# The targets link the shared sanitizer runtime (libglowlink needs it).
export LD_LIBRARY_PATH="$(dirname "$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
"build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "${extra[@]}" "$corpus" "fuzz/seeds/$target"
