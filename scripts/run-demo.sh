#!/usr/bin/env bash
# Installs what is needed, builds, and starts glowdesk on a demo site: glowsim
# plays two direct controllers and a relay server with three controllers
# behind it (one of which comes and goes) on loopback; one more sign has no
# controller at all and stays offline.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release

data=${GLOWDESK_DEMO_DIR:-$PWD/demo-data}
if [ ! -f "$data/dev.ini" ]; then
  # The registry files are GBK, as glowdesk writes them.
  mkdir -p "$data"
  for f in demo/data/*.ini; do
    iconv -f UTF-8 -t GBK "$f" | sed 's/$/\r/' > "$data/$(basename "$f")"
  done
fi

build/release/sim/glowsim --site demo/site.json --flap center/2.3:5000 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
build/release/desk/glowdesk --data-dir "$data" "$@"
