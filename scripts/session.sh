#!/usr/bin/env bash
# Runs a command inside the current (fresh) D-Bus session with what a desktop session gives the
# program: an unlocked keyring and a display. Usage: dbus-run-session -- bash scripts/session.sh CMD...
set -uo pipefail
export NO_AT_BRIDGE=1

# A throw-away login keyring in a folder of its own, created and unlocked for this session only, so
# whatever keyrings the machine's user has are neither read nor touched.
keyring_home=$(mktemp -d)
printf 'velmor-session' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

displayfile=$(mktemp)
Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>"$displayfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do
  [[ -s "$displayfile" ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$displayfile")"
rm -f "$displayfile"

"$@"
status=$?
kill "$xvfb" 2>/dev/null
rm -rf "$keyring_home"
exit $status
