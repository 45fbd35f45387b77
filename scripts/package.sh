#!/usr/bin/env bash
# Builds the release configuration and makes the Debian package
# build/release/glowdesk_<version>_<arch>.deb with CPack. Install it with
#   sudo apt install ./build/release/glowdesk_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
cd build/release
cpack -G DEB
ls -1 "$PWD"/glowdesk_*.deb
