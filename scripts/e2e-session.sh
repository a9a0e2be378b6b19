#!/usr/bin/env bash
# Runs inside a fresh D-Bus session: an unlocked keyring, a virtual display, then the end-to-end
# tests of the real program.
set -uo pipefail
report="$1"
root=$(cd "$(dirname "$0")/.." && pwd)

export NO_AT_BRIDGE=1

# An empty password unlocks (or creates) the login keyring of this throw-away session.
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true


displayfile=$(mktemp)
Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>"$displayfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do
  [[ -s "$displayfile" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$displayfile")"
rm -f "$displayfile"

cd "$root/e2e"
npx vitest run --reporter=default --reporter=json --outputFile="$report"
status=$?
kill "$xvfb" 2>/dev/null
exit $status
