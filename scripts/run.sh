#!/usr/bin/env bash
# Sets up, builds and runs the program against the local stand-in of the backend and web site.
# The stand-in prints every mail it "sends" (sign-up and reset codes) on this console.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF >/dev/null
ninja -C build velmor

standin=""
stop_standin() {
  [[ -n "$standin" ]] || return 0
  kill "$standin" 2>/dev/null || true
  wait "$standin" 2>/dev/null || true
}

if [[ -f dev/backend/package.json ]]; then
  # The data holds sessions, keys and tracks: the owner's only, including what an earlier run left open.
  data="${XDG_DATA_HOME:-$HOME/.local/share}/velmor-dev-backend"
  mkdir -p -m 700 "$data"
  chmod -R go-rwx "$data"
  ports=$(node -e 'const s = require("./dev/backend/settings.json"); console.log(s.backendPort, s.sitePort)')
  # No test endpoints: they would hand the codes and accounts to anything that can reach the ports.
  (umask 077 && VELMOR_STANDIN_PRINT_MAIL=1 exec npm --prefix dev/backend start --silent -- --data "$data") &
  standin=$!
  trap stop_standin EXIT

  # The program's first page talks to the stand-in at once: start it only when both ports answer.
  for port in $ports; do
    for ((try = 0; ; try++)); do
      if ! kill -0 "$standin" 2>/dev/null; then
        echo "run: the stand-in backend stopped before it answered (is port $port taken?)" >&2
        exit 1
      fi
      curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
      if ((try >= 120)); then
        echo "run: the stand-in backend did not answer on port $port within a minute" >&2
        exit 1
      fi
      sleep 0.5
    done
  done
fi

./build/velmor
