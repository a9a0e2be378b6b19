#!/usr/bin/env bash
# Runs every benchmark of the project and writes their figures as one JSON file and one table:
# the native benchmarks (bench/*_bench.cpp, Google Benchmark, and the loopback load next to
# nginx), the stand-in's (dev/backend/bench/*.ts) and the end-to-end ones of the real program
# (e2e/bench/*.bench-run.ts, which include the pages'), each end-to-end file in a network namespace
# and desktop session of its own, one after another so that none loads another's figures.
#   scripts/bench.sh [REPORT_DIR]          (default build-test/bench-report)
#   BENCH_GROUPS   which groups run (default "native standin e2e")
#   BENCH_ONLY     a pattern: only benchmarks whose file name matches it run (grep -E)
#   BENCH_NATIVE_FILTER   passed to the native benchmarks as --benchmark_filter
# Writes REPORT_DIR/figures.json, REPORT_DIR/figures.md and each benchmark's log under
# REPORT_DIR/logs/. Beside each benchmark the machine's load before and after it is kept, as the
# machine may be shared. Exits non-zero when a benchmark failed to run (its figures are missing).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="$root/build-test"
reports=$(mkdir -p "${1:-$build/bench-report}" && cd "${1:-$build/bench-report}" && pwd)
groups=${BENCH_GROUPS:-native standin e2e}
only=${BENCH_ONLY:-.}
logs="$reports/logs"
rm -rf "$logs"
mkdir -p "$logs"
runs="$reports/runs.tsv"
: > "$runs"

if [[ ! -x "$build/velmor" || ! -d "$build/bench" ]]; then
  echo "bench: building $build with the benchmarks"
  cmake -S . -B "$build" -G Ninja -DVELMOR_TEST_BUILD=ON -DVELMOR_BUILD_BENCH=ON \
    -DVELMOR_UPDATE_PUBKEY="$(tr -d '\n' < e2e/fixtures/update-test-public-key.txt)" >"$logs/configure.log" 2>&1 &&
    ninja -C "$build" >"$logs/build.log" 2>&1 || { tail -n 40 "$logs/build.log"; exit 1; }
fi

load() { cut -d' ' -f1 /proc/loadavg; }
failed=0
# group name kind log command...: runs one benchmark and notes how it went.
record() {
  local group=$1 name=$2 kind=$3 log=$4
  shift 4
  local before start status
  before=$(load)
  start=$SECONDS
  echo "== $group $name (load $before)"
  "$@" >"$log" 2>&1 </dev/null
  status=$?
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$group" "$name" "$kind" "$log" "$status" "$before" "$(load)" "$((SECONDS - start))" >>"$runs"
  if ((status != 0)); then
    echo "   exited with $status; the log: $log"
    failed=$((failed + 1))
  fi
}

if [[ " $groups " == *" native "* ]]; then
  for binary in "$build"/bench/*_bench; do
    name=$(basename "$binary")
    [[ -x "$binary" ]] && grep -qE "$only" <<<"$name" || continue
    record native "$name" gbench "$logs/native-$name.log" \
      "$binary" --benchmark_out="$logs/native-$name.json" --benchmark_out_format=json \
      ${BENCH_NATIVE_FILTER:+--benchmark_filter="$BENCH_NATIVE_FILTER"}
  done
  if grep -qE "$only" <<<"loopback_load"; then
    record native loopback_load wrk "$logs/native-loopback_load.log" bash bench/loopback_load.sh "$build" 10
  fi
  if [[ -x "$build/bench/transfer_bench" ]] && grep -qE "$only" <<<"transfer_memory"; then
    record native transfer_memory text "$logs/native-transfer_memory.log" bash bench/transfer_memory.sh "$build/bench/transfer_bench"
  fi
  if [[ -x "$build/bench/transfer_bench" ]] && grep -qE "$only" <<<"transfer_roads"; then
    record native transfer_roads text "$logs/native-transfer_roads.log" "$build/bench/transfer_bench" --roads
  fi
fi

if [[ " $groups " == *" standin "* ]]; then
  for file in dev/backend/bench/*.ts; do
    name=$(basename "$file" .ts)
    grep -qE "$only" <<<"$name" || continue
    record standin "$name" text "$logs/standin-$name.log" bash -c 'cd dev/backend && exec node --import tsx "bench/$1.ts"' bench "$name"
  done
fi

if [[ " $groups " == *" e2e "* ]]; then
  export VELMOR_BINARY=${VELMOR_BINARY:-$build/velmor}
  for file in e2e/bench/*.bench-run.ts; do
    name=$(basename "$file" .bench-run.ts)
    grep -qE "$only" <<<"$name" || continue
    record e2e "$name" text "$logs/e2e-$name.log" bash -c 'cd e2e && exec bash ../scripts/isolated.sh npx vitest run --config vitest.bench.config.ts "$1"' \
      bench "bench/$name.bench-run.ts"
  done
fi

node scripts/bench-figures.mjs "$runs" "$reports/figures.json" "$reports/figures.md" || failed=$((failed + 1))
echo "bench: $reports/figures.json and $reports/figures.md"
((failed == 0))
