#!/usr/bin/env bash
# Load on the loopback playback server next to nginx serving the same audio as a plain file, with
# the same load tool in the same run. Build first with -DVELMOR_BUILD_BENCH=ON; the benchmark
# binary serves both (it starts nginx itself).
#   bench/loopback_load.sh [build dir] [seconds]
set -euo pipefail
build=${1:-build-bench}
seconds=${2:-10}
binary="$build/bench/playback_bench"
[[ -x "$binary" ]] || { echo "no $binary: configure with -DVELMOR_BUILD_BENCH=ON and build playback_bench" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup.sh" >&2; exit 1; }

# The server serves until its standard input ends: it reads a pipe whose only writer is this
# script's descriptor 3, closed when the script ends. (A descriptor opened for reading and writing
# would itself hold the pipe open, and the server would never end.)
fifo=$(mktemp -u)
mkfifo "$fifo"
"$binary" --serve <"$fifo" >"${TMPDIR:-/tmp}/velmor-load-urls.$$" &
server=$!
exec 3>"$fifo"
rm -f "$fifo"
trap 'exec 3>&-; wait "$server" 2>/dev/null || true; rm -f "${TMPDIR:-/tmp}/velmor-load-urls.$$"' EXIT

urls="${TMPDIR:-/tmp}/velmor-load-urls.$$"
for _ in $(seq 600); do
  [[ $(wc -l <"$urls") -ge 2 ]] && break
  sleep 0.2
done
nginx_url=$(awk '$1 == "nginx" {print $2}' "$urls")
velmor_url=$(awk '$1 == "velmor" {print $2}' "$urls")
[[ -n "$nginx_url" && -n "$velmor_url" ]] || { echo "the servers did not start" >&2; exit 1; }

# Whole-track reads (sequential throughput), then 64 KiB seeks to the middle (request rate).
for name in nginx velmor; do
  url=${name}_url
  echo "== $name, whole track, 4 connections"
  wrk -t2 -c4 -d"${seconds}s" "${!url}" | grep -E "Requests/sec|Transfer/sec"
  echo "== $name, 64 KiB at the middle, 16 connections"
  wrk -t4 -c16 -d"${seconds}s" -H "Range: bytes=104857600-104923135" "${!url}" | grep -E "Latency|Requests/sec|Transfer/sec"
done
