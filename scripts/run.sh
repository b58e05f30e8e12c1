#!/usr/bin/env bash
# Installs dependencies, builds the optimised server and the tools (quorrel-rcon,
# quorrel-bot, quorrel-sq), assembles a runnable server directory under build/server/
# and starts it there in the foreground.
# Extra arguments are passed to the server (for example: -port 22010 -noinput).
#
# What the owner changed under build/server/ stays: only files that are missing there
# are copied from examples/, and each one is named. A second run with no source change
# compiles nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Configuring again would be harmless but slow; a configured tree re-runs CMake by itself
# when a CMakeLists.txt changes.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORREL_SANITIZE=OFF -DQUORREL_TESTS=OFF
fi
cmake --build build -j"$jobs" --target QuorrelServer quorrel-rcon quorrel-bot quorrel-sq

server=build/server
mkdir -p "$server/resources" "$server/htdocs"
# A copy, not a symlink: the server finds its directory through its own executable.
if ! cmp -s build/bin/QuorrelServer "$server/QuorrelServer"; then
  cp -f build/bin/QuorrelServer "$server/QuorrelServer"
fi

# Copies every file of $1 that $2 lacks; never overwrites.
add_missing() {
  local from=$1 to=$2 file target
  while IFS= read -r -d '' file; do
    target="$to/${file#"$from"/}"
    if [ ! -e "$target" ]; then
      mkdir -p "$(dirname "$target")"
      cp "$file" "$target"
      echo "run.sh: added $target"
    fi
  done < <(find "$from" -type f -print0 | sort -z)
}

if [ ! -f "$server/server.xml" ]; then
  cp examples/server.xml "$server/server.xml"
  echo "run.sh: added $server/server.xml"
fi
add_missing examples/resources "$server/resources"
add_missing examples/htdocs "$server/htdocs"

cd "$server"
exec ./QuorrelServer "$@"
