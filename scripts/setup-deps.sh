#!/usr/bin/env bash
# Installs every Debian package the server, its tests and its benchmarks use.
# Idempotent: packages that are already present are skipped without touching apt.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libenet-dev
  liblua5.3-dev
  libmozjs-102-dev
  libwebsockets-dev
  libtinyxml2-dev
  zlib1g-dev
  libssl-dev
  libcrypt-dev
  libpng-dev
  libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libfuzzer-14-dev
  python3
  nodejs npm lua-check
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
