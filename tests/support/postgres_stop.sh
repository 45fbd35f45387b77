#!/usr/bin/env bash
# Stops the cluster postgres_start.sh started for STATE and removes its folder.
set -uo pipefail
state=$1
[ -f "$state/data" ] || exit 0
data=$(cat "$state/data")
bin=$(cat "$state/bin" 2>/dev/null || true)
as=()
[ "$(id -u)" -eq 0 ] && as=(runuser -u postgres --)
if [ -n "$bin" ] && [ -d "$data/cluster" ]; then
  "${as[@]}" "$bin/pg_ctl" -D "$data/cluster" -m fast -w stop >/dev/null 2>&1
fi
case "$data" in
  /tmp/glow-pg.*) rm -rf "$data" ;;
esac
rm -f "$state/data" "$state/url" "$state/bin"
exit 0
