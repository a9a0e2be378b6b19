#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a Debian 12 machine.
# Run as root; packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev bubblewrap
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang-16 libclang-rt-16-dev llvm-16
  nodejs npm
  xvfb xauth dbus dbus-x11 gnome-keyring webkit2gtk-driver xdotool
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  xdg-utils procps ccache
  playerctl x11-utils desktop-file-utils appstream dpkg-dev file
  nginx wrk
  postgresql-15
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node 20 may come from elsewhere than Debian's nodejs package; a working node and npm are enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Packages such as nginx would start system services on install; the benchmarks start their own.
  policy=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
  fi
  apt-get update -qq
  status=0
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  [[ -n "$policy" ]] && rm -f "$policy"
  (( status == 0 )) || { echo "setup: apt-get install failed"; exit "$status"; }
fi

root=$(cd "$(dirname "$0")/.." && pwd)
for dir in ui dev/backend e2e; do
  if [[ -f "$root/$dir/package-lock.json" ]]; then
    stamp="$root/$dir/node_modules/.lock-stamp"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$root/$dir/package-lock.json" "$stamp"; then
      echo "setup: npm ci in $dir"
      (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$root/$dir/package-lock.json" "$stamp"
    fi
  fi
done
