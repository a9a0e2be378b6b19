#!/usr/bin/env bash
# Peak memory of upload_finish of a 1 GiB file and of download_track of a 1 GiB object, each in a
# fresh process against a local storage server. Fails when either reaches 64 MiB.
#   cmake -S . -B build-bench -G Ninja -DVELMOR_BUILD_BENCH=ON -DVELMOR_BUILD_TESTS=OFF && ninja -C build-bench transfer_bench
#   bash bench/transfer_memory.sh [build-bench/bench/transfer_bench]
set -euo pipefail
bin=${1:-build-bench/bench/transfer_bench}
"$bin" --memory upload
"$bin" --memory download
