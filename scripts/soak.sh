#!/usr/bin/env bash
# Soak run, not part of CI: starts the optimised server with the example resources on a
# free port and runs CYCLES connect/join/quit sessions of one headless player against
# it, then reports the server's resident memory growth between the first and the last
# tenth of the run (the goal is at most 1 MiB).
# Usage: scripts/soak.sh [CYCLES=10000] [BUILD_DIR=build]   (an optimised tree is configured
# in BUILD_DIR when it holds none; a sanitizer tree such as build-asan works too)
set -euo pipefail
cd "$(dirname "$0")/.."

cycles="${1:-10000}"
build="${2:-build}"
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORREL_SANITIZE=OFF -DQUORREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$jobs" --target QuorrelServer quorrel-soak

# In a sanitizer build freed memory is held back for checking; the soak wants it reused.
if grep -q '^QUORREL_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  export ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0
  echo "soak: $build is a sanitizer build; its memory figures are larger than a release build's"
fi

server=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-soak.XXXXXX")
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$server"' EXIT
cp "$build/bin/QuorrelServer" "$server/"
cp -r examples/resources "$server/resources"
mkdir -p "$server/htdocs"
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The example configuration on the chosen port; without a listing and a remote console.
sed -e "s|<port>[0-9]*</port>|<port>$port</port>|" -e "s|<httpport>[0-9]*</httpport>|<httpport>$port</httpport>|" \
  -e "s|<serverbrowser>true</serverbrowser>|<serverbrowser>false</serverbrowser>|" \
  -e "s|<rcon>true</rcon>|<rcon>false</rcon>|" examples/server.xml > "$server/server.xml"

(cd "$server" && exec ./QuorrelServer -noinput -bindip 127.0.0.1 -port "$port" -httpport "$port" >server.out 2>&1) &
pid=$!
for _ in $(seq 100); do
  grep -q "Resources loaded," "$server/server.out" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q "Resources loaded," "$server/server.out"; then
  echo "soak: the server did not start:"; cat "$server/server.out"; exit 1
fi
# The server runs in a subshell that exec'd it: $pid is the server itself.
"$build/bin/quorrel-soak" 127.0.0.1 "$port" "$pid" "$cycles"
