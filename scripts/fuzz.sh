#!/usr/bin/env bash
# Builds the Squirrel libFuzzer targets with clang (a `build-fuzz/` tree) and runs them
# for a bounded time: the interpreter on a corpus made of our own seeds and the
# conformance scripts beside the repository (two thirds of the time), the string
# library's algorithms on their own (the rest).
# Usage: scripts/fuzz.sh [SECONDS=60] [extra libFuzzer options for the interpreter...]
# Crashes are written to build-fuzz/crashes/; hangs and out-of-memory inputs are
# reported but do not stop the run. Skipped (status 0) when clang is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped, clang++ is not installed (scripts/setup-deps.sh installs it)"
  exit 0
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DQUORREL_SANITIZE=ON -DQUORREL_FUZZ=ON -DQUORREL_TESTS=OFF >/dev/null
cmake --build build-fuzz --target squirrel_fuzz squirrel_string_fuzz -j"$jobs"

corpus=build-fuzz/corpus
mkdir -p "$corpus" build-fuzz/string-corpus build-fuzz/crashes
cp tests/fuzz/seeds/*.nut "$corpus"/
conformance=../shared/squirrel-conformance/cases
if [ -d "$conformance" ]; then
  cp "$conformance"/*.nut "$corpus"/
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
string_seconds=$((seconds / 3 > 0 ? seconds / 3 : 1))
build-fuzz/bin/squirrel_string_fuzz build-fuzz/string-corpus -max_len=4096 -timeout=10 \
  -max_total_time="$string_seconds" -artifact_prefix=build-fuzz/crashes/

# Fork mode, so that a hang or an exhausted memory limit is noted and the run goes on;
# a crash stops it with a non-zero status.
build-fuzz/bin/squirrel_fuzz "$corpus" -dict=tests/fuzz/squirrel.dict -fork=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=3 \
  -rss_limit_mb=2048 -max_len=16384 -max_total_time="$((seconds - string_seconds))" \
  -artifact_prefix=build-fuzz/crashes/ "$@"
