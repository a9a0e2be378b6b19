#!/usr/bin/env bash
# Sets up, builds and runs the program against the local stand-in of the backend and web site.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF >/dev/null
ninja -C build velmor

standin=""
if [[ -f dev/backend/package.json ]]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/velmor-dev-backend"
  mkdir -p "$data"
  npm --prefix dev/backend start --silent -- --data "$data" --test-endpoints &
  standin=$!
  trap 'kill "$standin" 2>/dev/null || true' EXIT
fi

./build/velmor
