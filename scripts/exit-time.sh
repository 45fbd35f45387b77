#!/usr/bin/env bash
# How long glowdesk takes to end after "退出" on a real X display: starts
# Xvfb, glowsim on the demo site (or none, with --silent) and glowdesk on a
# copy of the demo registry, lets the signs come online, chooses
# "系统管理&" -> "退出&" with xdotool and times until the process is gone.
# Prints one line per run and the slowest; exits 1 when a run takes longer
# than the limit (milliseconds, default 200, or GLOWDESK_EXIT_LIMIT_MS).
#
#   scripts/exit-time.sh [--build DIR] [--runs N] [--silent]
#
# Needs xvfb and xdotool (scripts/deps.sh installs them) and a build of
# glowdesk and glowsim (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
runs=5
silent=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --silent) silent=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--silent]" >&2; exit 2 ;;
  esac
done
limit=${GLOWDESK_EXIT_LIMIT_MS:-200}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: the first free number from 90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$work/data"
for f in demo/data/*.ini; do
  iconv -f UTF-8 -t GBK "$f" | sed 's/$/\r/' > "$work/data/$(basename "$f")"
done
if [ "$silent" = 0 ]; then
  "$build/sim/glowsim" --site demo/site.json --flap center/2.3:5000 >/dev/null 2>&1 &
  pids+=($!)
fi

slowest=0
for run in $(seq "$runs"); do
  ASAN_OPTIONS=detect_leaks=0 "$build/desk/glowdesk" --data-dir "$work/data" >/dev/null 2>&1 &
  desk=$!
  window=$(xdotool search --sync --name '^LED$' | head -1)
  sleep 3  # the pollers connect and fetch
  # "系统管理&" is the first menu: its popup opens; Up reaches its last entry, "退出&".
  xdotool mousemove --window "$window" 20 10 click 1
  sleep 0.5
  start=$(date +%s%N)
  xdotool key Up Return
  while kill -0 "$desk" 2>/dev/null; do sleep 0.002; done
  end=$(date +%s%N)
  wait "$desk" || true
  ms=$(((end - start) / 1000000))
  echo "run $run: ${ms} ms"
  [ "$ms" -gt "$slowest" ] && slowest=$ms
done
echo "slowest: ${slowest} ms (limit ${limit} ms)"
[ "$slowest" -le "$limit" ]
