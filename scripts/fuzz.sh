#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (a `build-fuzz/` tree, the engine and the server
# built with -fsanitize=fuzzer-no-link,address,undefined) and runs each for a bounded
# time, then prints the executions per target.
#
# Usage: scripts/fuzz.sh [SECONDS=60] [TARGET...] [-libFuzzer options...]
#   SECONDS  per target; the Squirrel interpreter, the largest surface, gets three times as long
#   TARGET   any of: squirrel squirrel_string arguments tree tar query packets rcon meta
#            (default: all of them)
#
# Corpora grow under build-fuzz/corpus/<target>/ from the seeds in tests/fuzz/seeds/<target>/
# (the interpreter's from tests/fuzz/seeds/*.nut and the conformance scripts beside the
# repository). Crashes are written to build-fuzz/crashes/ and make the script fail after
# every target has run; the interpreter runs in fork mode, so that a hang or an exhausted
# memory limit of a script is noted and the run goes on. Skipped (status 0) without clang.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
all_targets=(squirrel squirrel_string arguments tree tar query packets rcon meta)
targets=()
options=()
for argument in "$@"; do
  if [[ "$argument" == -* ]]; then
    options+=("$argument")
  else
    targets+=("$argument")
  fi
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped, clang++ is not installed (scripts/setup-deps.sh installs it)"
  exit 0
fi

binary_of() {
  case "$1" in
    squirrel|squirrel_string|arguments|tree|tar|query|rcon|meta) echo "$1_fuzz" ;;
    packets) echo "packet_fuzz" ;;
    *) echo "fuzz: unknown target $1 (known: ${all_targets[*]})" >&2; return 1 ;;
  esac
}

binaries=()
for target in "${targets[@]}"; do
  binaries+=("$(binary_of "$target")")
done

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DQUORREL_SANITIZE=ON -DQUORREL_FUZZ=ON -DQUORREL_TESTS=OFF >/dev/null
cmake --build build-fuzz --target "${binaries[@]}" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0}
mkdir -p build-fuzz/crashes build-fuzz/logs

max_len_of() {
  case "$1" in
    query) echo 64 ;;
    rcon) echo 512 ;;
    packets|arguments|meta) echo 4096 ;;
    squirrel) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

# The executions of a finished run, from libFuzzer's final statistics or its last status line.
executions_of() {
  local log=$1 runs
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  echo "${runs:-0}"
}

summary=()
failed=0
total=0
for target in "${targets[@]}"; do
  binary=$(binary_of "$target")
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  log=build-fuzz/logs/$target.log
  run_seconds=$seconds
  extra=()
  seeds=()
  case "$target" in
    squirrel)
      run_seconds=$((seconds * 3))
      cp tests/fuzz/seeds/*.nut "$corpus"/
      conformance=../shared/squirrel-conformance/cases
      if [ -d "$conformance" ]; then cp "$conformance"/*.nut "$corpus"/; fi
      extra=(-dict=tests/fuzz/squirrel.dict -fork=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=3)
      ;;
    squirrel_string)
      extra=(-timeout=10)
      ;;
    *)
      seeds=(tests/fuzz/seeds/"$target")
      extra=(-timeout=10)
      ;;
  esac
  echo "fuzz: $target for $run_seconds s"
  status=0
  "build-fuzz/bin/$binary" "$corpus" "${seeds[@]}" "${extra[@]}" -rss_limit_mb=2048 -max_len="$(max_len_of "$target")" \
    -max_total_time="$run_seconds" -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$target-" \
    "${options[@]}" >"$log" 2>&1 || status=$?
  runs=$(executions_of "$log")
  total=$((total + runs))
  if [ "$status" -ne 0 ]; then
    failed=1
    summary+=("$(printf '%-16s %12s executions  FAILED (status %d, see %s)' "$target" "$runs" "$status" "$log")")
    tail -40 "$log"
  else
    summary+=("$(printf '%-16s %12s executions' "$target" "$runs")")
  fi
done

echo "fuzz: executions per target"
printf '  %s\n' "${summary[@]}"
echo "fuzz: $total executions in total"
exit "$failed"
