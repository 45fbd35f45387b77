#!/usr/bin/env bash
# Installs what is needed, builds, and starts glowdesk on a demo site: glowsim
# plays the controllers (some direct, some behind a relay server) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
data=${GLOWDESK_DEMO_DIR:-$PWD/demo-data}
exec build/release/desk/glowdesk --data-dir "$data" "$@"
