#!/usr/bin/env bash
# Installs the program's Debian package on a fresh Debian 12 (bookworm), as a user would with
# `apt install ./velmor_*.deb`, and checks what that user gets:
#   - the package installs from Debian's archive alone, with only what it declares (no recommends);
#   - every library the executable links is then present;
#   - the desktop entry, the AppStream file and the icons are in place, and the entry is the
#     handler of velmor: links once the desktop's tools are there;
#   - the program starts on a display and shows its window, named by the application id.
# The fresh system is a debootstrap (minbase) of bookworm in BUILD_DIR/package-check/, made once
# and copied afresh for every check, so nothing of an earlier check is left in it.
#   scripts/package-check.sh [BUILD_DIR]   (default build/: configured and built here if need be;
#                                          VELMOR_JOBS limits the build's jobs)
# Run as root, with the network to the Debian archive this machine's apt uses. It downloads a few
# hundred MiB and takes minutes, so the test command leaves it out (tests/install/package_test.sh
# checks the package's contents and dependencies there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$(mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
fail() { echo "package-check: FAIL: $*" >&2; exit 1; }
step() { echo "package-check: $*"; }
((EUID == 0)) || fail "run as root (debootstrap and chroot need it)"

id=$(sed -n 's/.*"identifier": *"\([^"]*\)".*/\1/p' config/app.json)
[[ -n $id ]] || fail "no identifier in config/app.json"

# The package of a normal (not a test) build.
if [[ ! -f $build/CPackConfig.cmake ]]; then
  step "configuring $build"
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
step "building the program"
nice ninja -C "$build" ${VELMOR_JOBS:+-j"$VELMOR_JOBS"} velmor >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$build/package" >/dev/null)
deb=$(ls "$build"/package/velmor_*_amd64.deb)
step "package $(basename "$deb")"

command -v debootstrap >/dev/null 2>&1 || {
  step "installing debootstrap"
  apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}
# The archive this machine's apt reads bookworm from (deb822 or one-line sources).
mirror=$(awk '/^URIs:/ {uri=$2} /^Suites:/ && / bookworm( |$)/ && uri {print uri; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[[ -n $mirror ]] || fail "no bookworm archive in this machine's apt sources"

work="$build/package-check"
pristine="$work/bookworm-pristine"
if [[ ! -f $pristine/etc/debian_version ]]; then
  step "bootstrapping Debian 12 (minbase) into $pristine"
  rm -rf "$pristine"
  mkdir -p "$work"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; fail "debootstrap failed"; }
  # The security archive, as on an installed system.
  security=${mirror%/debian}/debian-security
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
    "$mirror" "$mirror" "$security" >"$pristine/etc/apt/sources.list"
fi

system="$work/bookworm"
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
rm -rf "$system"
cp -a "$pristine" "$system"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$system/$fs"
  mounts+=("$system/$fs")
done
cp /etc/resolv.conf "$system/etc/resolv.conf"
cp "$deb" "$system/tmp/"
in_system() { chroot "$system" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt install ./$(basename "$deb") (its dependencies only)"
in_system apt-get update -qq >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; fail "apt-get update failed"; }
in_system apt-get install -y --no-install-recommends "./tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log"; fail "the package did not install"; }
in_system dpkg-query -W -f='${Status} ${Version}\n' velmor | grep -q '^install ok installed' || fail "dpkg does not list velmor as installed"
step "installed $(in_system dpkg-query -W -f='${Version}' velmor), $(grep -c '^Setting up' "$work/apt.log") packages set up"

missing=$(in_system ldd /usr/bin/velmor | grep 'not found' || true)
[[ -z $missing ]] || fail "libraries the package does not bring: $missing"
for file in /usr/bin/velmor "/usr/share/applications/$id.desktop" "/usr/share/metainfo/$id.metainfo.xml"; do
  [[ -f $system$file ]] || fail "not installed: $file"
done
for size in 16 32 48 64 128 256; do
  [[ -f $system/usr/share/icons/hicolor/${size}x${size}/apps/$id.png ]] || fail "no ${size}px icon"
done
step "every linked library is there; desktop entry, AppStream file and icons in place"

# What a desktop adds (its tools run the package's triggers), then a display to start it on.
in_system apt-get install -y --no-install-recommends desktop-file-utils xvfb xauth x11-utils dbus dbus-x11 >>"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log"; fail "the desktop tools did not install"; }
grep -q "x-scheme-handler/velmor=$id.desktop" "$system/usr/share/applications/mimeinfo.cache" ||
  fail "the desktop does not know the entry as the handler of velmor: links"
step "the desktop's database names $id.desktop as the handler of velmor: links"

cat >"$system/tmp/start.sh" <<EOF
#!/bin/sh
# Starts the program on this display, waits up to a minute for its window and for WebKit's web
# process (sandboxed) to run the pages, and sees both still alive a few seconds later.
export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime NO_AT_BRIDGE=1
mkdir -p "\$HOME" && mkdir -m 700 -p "\$XDG_RUNTIME_DIR"
velmor >/tmp/velmor.log 2>&1 &
pid=\$!
web_process() {
  for p in /proc/[0-9]*; do
    case "\$(tr '\\0' ' ' < \$p/cmdline 2>/dev/null)" in *WebKitWebProcess*) return 0 ;; esac
  done
  return 1
}
for i in \$(seq 1 120); do
  kill -0 \$pid 2>/dev/null || { echo "the program ended before showing a window"; cat /tmp/velmor.log; exit 1; }
  if xwininfo -root -tree 2>/dev/null | grep -q '"$id"' && web_process; then
    sleep 3
    kill -0 \$pid 2>/dev/null || { echo "the program ended after showing its window"; cat /tmp/velmor.log; exit 1; }
    web_process || { echo "WebKit's web process ended"; cat /tmp/velmor.log; exit 1; }
    xwininfo -root -tree | grep '"$id"' | head -n 1
    kill \$pid; wait \$pid 2>/dev/null
    exit 0
  fi
  sleep 0.5
done
echo "no window of $id with a running web process within a minute"; cat /tmp/velmor.log
kill \$pid
exit 1
EOF
chmod +x "$system/tmp/start.sh"
window=$(in_system xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- /tmp/start.sh 2>&1) ||
  fail "the installed program did not start: $window"
step "the installed program started, its web process runs, and it showed its window: $(sed 's/^ *//' <<<"$window" | tail -n 1)"
echo "package-check: $(basename "$deb") installs and runs on a fresh Debian 12 ($((SECONDS / 60)) min)"
