#!/usr/bin/env bash
# Starts a throwaway PostgreSQL cluster for one ctest run: initdb and pg_ctl
# in a temporary folder, listening on a free port of 127.0.0.1 only, trust
# authentication for the role "glow". Writes the server's URL to STATE/url
# and the folder to STATE/data; postgres_stop.sh ends it. As root the
# server runs as the postgres user, because initdb refuses root.
set -euo pipefail
state=$1
here=$(dirname "$0")
# A cluster left by an interrupted run goes first.
"$here/postgres_stop.sh" "$state" || true
mkdir -p "$state"
rm -f "$state/url" "$state/data"

bin=
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  if [ -x "$candidate/initdb" ]; then bin=$candidate; break; fi
done
if [ -z "$bin" ]; then
  echo "no PostgreSQL server found (scripts/deps.sh installs the postgresql package)" >&2
  exit 1
fi

data=$(mktemp -d /tmp/glow-pg.XXXXXX)
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$data"
  as=(runuser -u postgres --)
fi
cd "$data"
"${as[@]}" "$bin/initdb" -D "$data/cluster" -A trust -U glow -E UTF8 --locale=C --no-sync \
  >"$state/initdb.log" 2>&1 || { cat "$state/initdb.log" >&2; exit 1; }

# A free port now; another program taking it before the server does makes
# the start fail, and the next try picks another.
for attempt in 1 2 3; do
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if "${as[@]}" "$bin/pg_ctl" -D "$data/cluster" -l "$data/server.log" -w -t 30 \
      -o "-p $port -k $data -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
      start >/dev/null; then
    echo "$data" >"$state/data"
    echo "$bin" >"$state/bin"
    echo "postgresql://glow@127.0.0.1:$port/postgres" >"$state/url"
    exit 0
  fi
done
cat "$data/server.log" >&2
exit 1
