#!/usr/bin/env bash
# Installs what glowdesk, glowlink and their tests need on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-translations-l10n libpcap-dev libcli11-dev
  libgif-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-noto-cjk fonts-wqy-microhei fonts-wqy-zenhei
  adwaita-icon-theme
  iproute2 ccache lld
  # The operation log and the service: Qt SQL drivers, Qt HTTP Server, PostgreSQL
  libqt6sql6-sqlite libqt6sql6-psql qt6-httpserver-dev qt6-websockets-dev
  postgresql openssl
  # Browser, API-schema and real-display checks
  chromium chromium-driver python3-selenium python3-jsonschema xvfb xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
