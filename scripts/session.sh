#!/usr/bin/env bash
# Runs a command inside the current (fresh) D-Bus session with what a desktop session gives the
# program: an unlocked keyring, a display and a sound server. Usage:
#   dbus-run-session -- bash scripts/session.sh CMD...
# The sound server plays into a null sink named "velmor"; its monitor ("velmor.monitor") is what a
# listener would hear, and the end-to-end tests record it. PULSE_SERVER names the server's socket, so
# programs whose home and runtime folder are their own (the end-to-end tests') still reach it.
set -uo pipefail
export NO_AT_BRIDGE=1

# Everything of this session lives in one folder and goes with it: two sessions on one machine
# never share a keyring, a display's lock or a sound server.
session_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-session.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$session_dir"
}
trap cleanup EXIT
# The keyring's control socket and anything else that lives in the runtime folder.
export XDG_RUNTIME_DIR="$session_dir/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# A throw-away login keyring, created and unlocked for this session only, so whatever keyrings the
# machine's user has are neither read nor touched.
keyring_home="$session_dir/keyring"
mkdir -p "$keyring_home"
printf 'velmor-session' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

displayfile="$session_dir/display"
# Display servers started at the same moment can pick the same free number (one reads the other's
# lock file before its number is written, takes it for stale and removes it), and the second then
# fails, or both compile their keymap into the one file named after that number and one reads it
# half written ("XKB: Failed to compile keymap"): sessions start theirs one at a time, each until
# its display is up. The display server keeps its locks in /tmp whatever TMPDIR says (each
# isolated run has its own), so this lock lives there too.
{ exec 9>>/tmp/velmor-display-start.lock; } 2>/dev/null || exec 9</tmp/velmor-display-start.lock
flock -w 120 9
# -noreset: a display that resets when its last client goes refuses the next program for a moment.
Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp -noreset 4>"$displayfile" 9>&- 2>"$session_dir/display.log" &
pids+=($!)
# A loaded machine can take many seconds to start the display server; without it nothing runs.
for _ in $(seq 1 600); do
  [[ -s "$displayfile" ]] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
flock -u 9
exec 9>&-
if [[ ! -s "$displayfile" ]]; then
  echo "session: the display server did not start" >&2
  cat "$session_dir/display.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$displayfile")"

# A PulseAudio server of this session alone (not the system's: as root it would otherwise want
# --system), with its own runtime folder, no configuration read from the machine, and a null sink
# that runs without pause so that its monitor always delivers samples. VELMOR_NO_SOUND_SERVER=1
# leaves it out, as on a machine without one.
if [[ -z "${VELMOR_NO_SOUND_SERVER:-}" ]] && command -v pulseaudio >/dev/null 2>&1; then
  pulse_dir="$session_dir/pulse"
  mkdir -m 700 -p "$pulse_dir"
  socket="$pulse_dir/native"
  HOME="$pulse_dir" XDG_RUNTIME_DIR="$pulse_dir" XDG_CONFIG_HOME="$pulse_dir" PULSE_RUNTIME_PATH="$pulse_dir" \
    PULSE_STATE_PATH="$pulse_dir" pulseaudio --daemonize=no -n --use-pid-file=no --exit-idle-time=-1 \
    --realtime=no --high-priority=no --disable-shm=no --log-target="file:$pulse_dir/log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    --load="module-null-sink sink_name=velmor rate=48000 channels=2 sink_properties=device.description=Velmor" \
    --load="module-always-sink" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$socket" PULSE_SINK=velmor
  # Clients look for a cookie; anonymous access needs none, and this keeps them from the machine's.
  export PULSE_COOKIE="$pulse_dir/cookie"
fi

if [[ -n "${PULSE_SERVER:-}" ]]; then
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "session: the sound server did not start" >&2; cat "$pulse_dir/log" >&2; }
fi

"$@"
status=$?
exit $status
