#!/usr/bin/env bash
# Runs a command the way end-to-end files and benchmarks run: in a network namespace of its own
# where one can be made (loopback up; the stand-in's fixed ports, which lie in the range the kernel
# hands out for port 0, reserved there so that no other listener takes them first), in a D-Bus and
# desktop session of its own (scripts/session.sh), and with a temporary folder of its own under
# /tmp, removed afterwards (sockets live in it, and a socket's path may not exceed 107 bytes,
# however deep the clone lies).
#   scripts/isolated.sh CMD...    runs CMD in the current folder
#   scripts/isolated.sh --can     succeeds when a namespace of its own can be made here
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Root (as in CI) or an unprivileged user namespace.
isolate=()
if unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
elif unshare --net --map-root-user true 2>/dev/null; then
  isolate=(unshare --net --map-root-user)
fi
if [[ "${1:-}" == --can ]]; then
  ((${#isolate[@]}))
  exit
fi

ports=""
((${#isolate[@]})) && ports=$(node -e 'const s = require(process.argv[1]); console.log(`${s.backendPort},${s.sitePort}`)' "$root/dev/backend/settings.json")
tmp=$(mktemp -d /tmp/velmor-run.XXXXXX)
inner='if [ -n "$1" ]; then ip link set lo up 2>/dev/null || true; echo "$1" > /proc/sys/net/ipv4/ip_local_reserved_ports 2>/dev/null || true; fi
shift; exec dbus-run-session -- bash "$0" "$@"'
TMPDIR="$tmp" "${isolate[@]}" bash -c "$inner" "$root/scripts/session.sh" "$ports" "$@"
status=$?
rm -rf "$tmp"
exit "$status"
