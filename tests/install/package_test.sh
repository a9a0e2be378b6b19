#!/usr/bin/env bash
# What `cmake --install` puts in place and the Debian package made of it: the executable, the
# desktop entry named by the application id (the id the window reports), the icons, the AppStream
# file, all of them valid; the package declares the libraries the executable links.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

id=$(sed -n 's/.*"identifier": *"\([^"]*\)".*/\1/p' "$source/config/app.json")
[[ -n $id ]] || fail "no identifier in config/app.json"

cmake --install "$build" --prefix "$work/usr" >/dev/null
entry="$work/usr/share/applications/$id.desktop"
metainfo="$work/usr/share/metainfo/$id.metainfo.xml"
for file in usr/bin/velmor "${entry#"$work/"}" "${metainfo#"$work/"}"; do
  [[ -f $work/$file ]] || fail "not installed: $file"
done
for size in 16 32 48 64 128 256; do
  icon="$work/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [[ -f $icon ]] || fail "no ${size}px icon"
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "the ${size}px icon is $(file -b "$icon")"
done

desktop-file-validate "$entry" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" || fail "the AppStream file does not validate"
grep -qx "StartupWMClass=$id" "$entry" || fail "the entry does not name the window's class $id"
grep -qx "Icon=$id" "$entry" || fail "the entry's icon is not $id"
grep -q "^MimeType=.*x-scheme-handler/velmor;" "$entry" || fail "the entry does not handle velmor: links"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "AppStream does not launch $id.desktop"
grep -q '<release version="[0-9.]*" date="[0-9-]*"' "$metainfo" || fail "AppStream has no release entry"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/velmor_*_amd64.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/velmor ./usr/libexec/velmor/velmor-decoder "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml" \
  "./usr/share/icons/hicolor/256x256/apps/$id.png"; do
  grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libssl3 libc6 libgstreamer1.0-0 gstreamer1.0-plugins-good bubblewrap; do
  grep -q "\b$library\b" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == velmor ]] || fail "the package is not named velmor"
echo "installed, validated and packaged: $(basename "$deb")"
