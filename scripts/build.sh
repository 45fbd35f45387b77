#!/usr/bin/env bash
# Configures and builds into build/<kind>: "release" (default), "asan" or "tsan".
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # The benchmarks are built here too (never run by ctest), so that CI
  # compiles them and they cannot rot unseen.
  # Line tables only (-g1): the sanitizers' reports keep file and line,
  # and the build of every test program takes noticeably less time.
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
               -DGLOW_SANITIZE=ON -DGLOW_BUILD_BENCH=ON) ;;
  tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLOW_TSAN=ON -DGLOW_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
# Rebuilds of other checkouts and configurations reuse what ccache has compiled.
if command -v ld.lld >/dev/null; then
  flags+=(-DGLOW_LLD=ON)
fi
if command -v ccache >/dev/null; then
  # Paths below the checkout are hashed relative to it, so that another
  # clone or worktree hits the same cache entries.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$kind"
