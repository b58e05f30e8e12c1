#!/usr/bin/env bash
# Builds the optimised tree, runs every benchmark and prints one table of ratios
# against the baseline each benchmark file measures in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORREL_SANITIZE=OFF -DQUORREL_TESTS=OFF -DQUORREL_BENCH=ON
cmake --build build -j"$jobs"

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for bench in build/bin/bench_*; do
  [ -x "$bench" ] || continue
  echo "running $(basename "$bench") ..." >&2
  "$bench" --benchmark_format=json --benchmark_out="$results/$(basename "$bench").json" \
    --benchmark_out_format=json --benchmark_min_time=0.2 "$@" > /dev/null
done

python3 scripts/bench_table.py "$results"/*.json
