#!/usr/bin/env bash
# Installs dependencies, builds the optimised server, assembles a runnable server
# directory under build/server/ and starts it there in the foreground.
# Extra arguments are passed to the server (for example: -port 22010 -noinput).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORREL_SANITIZE=OFF -DQUORREL_TESTS=OFF
cmake --build build -j"$jobs" --target QuorrelServer

server=build/server
mkdir -p "$server/resources" "$server/htdocs"
# A copy, not a symlink: the server finds its directory through its own executable.
cp -f build/bin/QuorrelServer "$server/QuorrelServer"
# The owner's edits to the assembled configuration survive a rebuild.
[ -f "$server/server.xml" ] || cp examples/server.xml "$server/server.xml"
cp -rf examples/resources/. "$server/resources/"
cp -rf examples/htdocs/. "$server/htdocs/"

cd "$server"
exec ./QuorrelServer "$@"
