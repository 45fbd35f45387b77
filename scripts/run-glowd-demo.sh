#!/usr/bin/env bash
# Installs what is needed, builds, and starts glowd on the demo site of
# run-demo.sh (the same data folder and glowsim's controllers), with an
# administrator "admin" and an operator "duty" whose password is
# $GLOWD_DEMO_PASSWORD ("demo-password" unless set; the accounts are made
# only when they do not exist yet). glowd listens on 127.0.0.1:8080 unless
# other options are given (they go to glowd).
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

ctl=build/release/ctl/glowctl
export GLOWCTL_USER_PASSWORD=${GLOWD_DEMO_PASSWORD:-demo-password}
for account in admin:administrator duty:operator; do
  name=${account%%:*}
  if ! "$ctl" --data-dir "$data" user list | grep -q "^$name\b"; then
    "$ctl" --data-dir "$data" user add "$name" --role "${account#*:}"
  fi
done
unset GLOWCTL_USER_PASSWORD

build/release/sim/glowsim --site demo/site.json --flap center/2.3:5000 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
build/release/svc/glowd --data-dir "$data" "$@"
