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
  libsqlite3-dev libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libfuzzer-14-dev
  python3
  lua-check
  python3-prometheus-client
  chromium
  openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# TypeScript for the editor-definitions check comes from npm. A Node.js from elsewhere
# (NodeSource bundles npm) conflicts with Debian's npm package, so only what is missing is asked for.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
